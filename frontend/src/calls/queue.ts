// A promise queue: jobs run strictly one after another; a failed job is reported and the next goes on.

export class SerialQueue {
  private tail: Promise<void> = Promise.resolve();

  constructor(private prefix: string) {}

  run(job: () => Promise<void> | void): Promise<void> {
    const next = this.tail.then(job).catch((e: unknown) => console.warn(this.prefix, e));
    this.tail = next;
    return next;
  }
}
