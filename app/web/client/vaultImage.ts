// Vault images are addressed through the `vault` scheme, never as files: the shell's
// conversion when it offers one, else the scheme's address form. The demo backend swaps
// the conversion for its own.
import { bridgeFileSrc } from "./bridge";

export type FileSrcConverter = (path: string) => string;

const shellConverter: FileSrcConverter = (path) =>
  bridgeFileSrc(path, "vault") ?? `vault://localhost/${encodeURIComponent(path)}`;
let converter: FileSrcConverter = shellConverter;

export function vaultImageUrl(path: string): string {
  return converter(path);
}

export function setFileSrcConverter(next: FileSrcConverter): void {
  converter = next;
}

const IMAGE_EXT = /\.(png|jpe?g|gif|webp|avif|svg)$/i;

export function isImagePath(path: string): boolean {
  return IMAGE_EXT.test(path);
}
