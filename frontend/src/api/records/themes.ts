// The back end's records of the managed app's skins.

// A named group of skins, kept in the manager's settings.
export interface SkinGroup {
  id: string;
  name: string;
  skinIds: string[];
  [extra: string]: unknown;
}
