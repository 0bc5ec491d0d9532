// A chain of tasks that run one after another. A task that fails is handed to `failed` and the chain goes on.
export type Queue = (task: () => Promise<void>) => Promise<void>

export function serialQueue(failed: (error: unknown) => void): Queue {
  let tail: Promise<void> = Promise.resolve()
  return (task) => (tail = tail.then(task).catch(failed))
}
