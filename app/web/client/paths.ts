// Vault paths as the UI names them.

// The last segment of a path: the whole path when it has no slash, empty when it ends in one.
export function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}
