import { useLayoutEffect, useState } from "preact/hooks";

// Subscribes a component to a value kept outside the component tree. Both
// arguments must keep their identity across renders. The value is read again
// right after subscribing, so a change between the render and the
// subscription is not lost.
export function useStore<T>(subscribe: (listener: () => void) => () => void, read: () => T): T {
  const [value, setValue] = useState(read);
  useLayoutEffect(() => {
    const sync = () => setValue(() => read());
    const unsubscribe = subscribe(sync);
    sync();
    return unsubscribe;
  }, [subscribe, read]);
  return value;
}
