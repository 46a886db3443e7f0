// Replies that the test holds back and lets go one by one, in the order it chooses, so a
// late reply can be made to arrive after a newer one.
export function held() {
  const calls = [];
  const handler = (args) =>
    new Promise((resolve, reject) => {
      calls.push({ args, resolve, reject });
    });
  return { calls, handler };
}

// Lets every pending promise callback run.
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}
