// Stands in for the topic, document and all-files views until they land.
import { useState } from "react";
import type { ErrorNotice } from "../client/errors";
import { ErrorLine } from "../client/ErrorLine";
import type { ChangeRecord } from "../client/refresh";
import type { TopicRow } from "../client/types";
import { type Place, viewTitle } from "./routes";
import { useHeadingObserver } from "./shellContext";

export interface PlaceViewProps {
  place: Place;
  overview: { topics: TopicRow[] } | null;
  error: ErrorNotice | null;
  change: ChangeRecord;
  onAsk: (slug: string) => void;
}

export function PlacePlaceholder({ place, overview, error, onAsk }: PlaceViewProps) {
  const title = viewTitle({ view: "topics", place }, overview?.topics ?? []);
  const [heading, setHeading] = useState<HTMLHeadingElement | null>(null);
  useHeadingObserver(heading);
  return (
    <section data-slot="place-view" className="mx-auto w-full max-w-3xl flex-1 overflow-auto p-6">
      <h1 ref={setHeading} className="text-2xl font-bold">
        {title}
      </h1>
      <ErrorLine notice={error} className="mt-2" />
      {place.kind === "topic" ? (
        <button type="button" className="mt-4 text-sm text-brand underline-offset-4 hover:underline" onClick={() => onAsk(place.slug)}>
          Ask about this topic
        </button>
      ) : null}
    </section>
  );
}
