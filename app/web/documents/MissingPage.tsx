import { Folder } from "lucide-react";
import { useGo } from "../frame/shellContext";
import { Button } from "../ui/Button";
import { Empty, EmptyContent, EmptyDescription, EmptyHeader, EmptyTitle } from "../ui/Empty";
import { FolderArt } from "../ui/FolderArt";

export function MissingPage({ path }: { path: string }) {
  const go = useGo();
  return (
    <Empty className="mt-16 border-none">
      <FolderArt />
      <EmptyHeader>
        <EmptyTitle className="text-xl font-bold">This page isn’t here any more</EmptyTitle>
        <EmptyDescription>It was probably deleted, or moved somewhere else in your vault. If it was moved, you’ll find it under All files.</EmptyDescription>
      </EmptyHeader>
      <EmptyContent>
        <Button variant="outline" size="sm" onClick={() => go({ view: "topics", place: { kind: "files" } })}>
          <Folder /> Open All files
        </Button>
        <span className="font-mono text-xs text-muted-foreground">{path}</span>
      </EmptyContent>
    </Empty>
  );
}
