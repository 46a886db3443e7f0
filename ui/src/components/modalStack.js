// The open dialogs, innermost last: Escape closes only the topmost one.
const stack = [];

export function pushModal(token) {
  stack.push(token);
}

export function removeModal(token) {
  const i = stack.lastIndexOf(token);
  if (i >= 0) stack.splice(i, 1);
}

export function isTopModal(token) {
  return stack.length > 0 && stack[stack.length - 1] === token;
}

export function openModalCount() {
  return stack.length;
}
