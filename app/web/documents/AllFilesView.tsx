// Every file of the vault, by folder.
import { Plus } from "lucide-react";
import { useEffect, useState } from "react";
import { api } from "../client/api";
import { ErrorLine } from "../client/ErrorLine";
import { type ErrorNotice, toNotice } from "../client/errors";
import type { ChangeRecord } from "../client/refresh";
import type { ItemRef } from "../client/types";
import { useHeadingObserver } from "../frame/shellContext";
import { Button } from "../ui/Button";
import { DeleteFileButton } from "./DeleteFileButton";
import { FileRow, fileIconOf } from "./FileRow";
import { ListSection } from "./ListSection";
import { PagePicker } from "./PagePicker";
import { fileDetail, fileTitle, groupByFolder } from "./places";

export function AllFilesView({ refreshKey }: { refreshKey: ChangeRecord }) {
  const [files, setFiles] = useState<ItemRef[] | null>(null);
  const [error, setError] = useState<ErrorNotice | null>(null);
  const [picker, setPicker] = useState(false);
  const [tick, setTick] = useState(0);
  const [heading, setHeading] = useState<HTMLHeadingElement | null>(null);
  useHeadingObserver(heading);

  const load = () => {
    let alive = true;
    api.allFiles().then(
      (list) => {
        if (!alive) return;
        setFiles(list);
        setError(null);
      },
      (e: unknown) => alive && setError(toNotice("Couldn’t list your files.", load)(e)),
    );
    return () => {
      alive = false;
    };
  };
  useEffect(load, [refreshKey, tick]);

  if (!files) return <ErrorLine notice={error} className="text-sm" />;
  return (
    <div data-slot="all-files" className="flex flex-col gap-6 py-6">
      <header className="flex items-start gap-3">
        <div className="flex flex-1 flex-col gap-1">
          <h1 ref={setHeading} className="text-2xl font-bold">
            All files
          </h1>
          <p className="text-sm text-muted-foreground">Everything in your vault, by folder. No filing by hand required.</p>
        </div>
        <Button variant="outline" size="sm" onClick={() => setPicker(true)}>
          <Plus /> New page
        </Button>
      </header>
      <ErrorLine notice={error} />
      {groupByFolder(files).map(({ folder, items }) => (
        <ListSection key={folder} title={<span className="font-mono">{folder}/</span>} count={items.length}>
          {items.map((f) => (
            <FileRow
              key={f.path}
              icon={fileIconOf(f.path)}
              title={fileTitle(f)}
              detail={fileDetail(f)}
              path={f.path}
              action={<DeleteFileButton path={f.path} name={f.title || f.path} onDeleted={() => setTick((t) => t + 1)} />}
            />
          ))}
        </ListSection>
      ))}
      <PagePicker open={picker} onOpenChange={setPicker} />
    </div>
  );
}
