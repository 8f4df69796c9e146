// An attachment inside an editor: the same file link as in read-only text, not editable.
import { NodeViewWrapper, type ReactNodeViewProps } from "@tiptap/react";
import { attachmentPathOf } from "../client/attachments";
import { FileLink } from "./FileChip";

export function AttachmentView({ node }: ReactNodeViewProps) {
  return (
    <NodeViewWrapper as="span" contentEditable={false}>
      <FileLink path={attachmentPathOf(String(node.attrs.href ?? "")) ?? ""} text={String(node.attrs.text ?? "")} />
    </NodeViewWrapper>
  );
}
