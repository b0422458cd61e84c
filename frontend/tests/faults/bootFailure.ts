// The boot module of the "boot-failure" test build: it fails, so the loader
// shows the static crash page.
export async function bootstrap(): Promise<void> {
  throw new Error("the boot module of this test build fails");
}
