// The interface of the "render-failure" test build: its first render
// fails, so the root error boundary shows its crash screen.
export default function FailingApp(): never {
  throw new Error("the interface of this test build fails to render");
}
