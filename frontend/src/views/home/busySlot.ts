// The home view's one activity at a time: a kind and a generation. Every
// asynchronous step checks that its generation is still current before it
// writes, so a late answer of an older activity is dropped.
import type { BusyKind } from "./homeModel";

export class BusySlot {
  private generation = 0;
  private held: BusyKind | null = null;

  constructor(private readonly changed: (kind: BusyKind | null) => void = () => {}) {}

  get kind(): BusyKind | null {
    return this.held;
  }

  begin(kind: BusyKind): number {
    this.generation += 1;
    this.held = kind;
    this.changed(kind);
    return this.generation;
  }

  isCurrent(generation: number): boolean {
    return generation === this.generation;
  }

  move(generation: number, kind: BusyKind): void {
    if (!this.isCurrent(generation)) return;
    this.held = kind;
    this.changed(kind);
  }

  release(generation: number): boolean {
    if (!this.isCurrent(generation)) return false;
    this.held = null;
    this.changed(null);
    return true;
  }
}
