// Repeating calls that must not pile up behind a slow answer.

/**
 * Wraps `run` so that a call made while the previous one is still pending is skipped: a timer
 * that outlives a hung call starts nothing new until that call has ended.
 */
export function skipWhilePending(run: () => Promise<unknown>): () => Promise<void> {
  let pending = false;
  return async () => {
    if (pending) return;
    pending = true;
    try {
      await run();
    } finally {
      pending = false;
    }
  };
}
