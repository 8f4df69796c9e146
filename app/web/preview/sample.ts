// The demo's sample vault: a small consultancy's folder with two topics, two finished
// turns, one deliverable built from one CSV, its queries, an export, a brand and a slide.
import type { DocView, QueryRecord, StreamEntry } from "../client/types";

export const FIRM = "Halden & Moss";
export const DEMO_HOME = "/home/demo";
export const DEMO_VAULT_ID = "01JDEMO0000000000000000001";
export const SECOND_VAULT_ID = "01JDEMO0000000000000000002";
export const NEW_VAULT_PATH = `${DEMO_HOME}/New vault`;

export const DELIVERABLE = "deliverables/q3-one-pager.md";
export const DELIVERABLE_HTML = "deliverables/q3-one-pager.html";
export const SAMPLE_EXPORT = "exports/q3-kpi-one-pager.docx";
export const SAMPLE_CSV = "sources/kpis_q3.csv";
export const SAMPLE_ARTIFACT = "artifacts/q3-board-slide.html";
export const CLAUDE_ACCOUNT_METHOD = "claude.ai";

export const KNOWN_TOPICS: { slug: string; name: string; summary: string }[] = [
  { slug: "q3-reporting", name: "Q3 reporting", summary: "Quarterly KPIs by region for the board pack." },
  { slug: "emea-churn", name: "EMEA churn", summary: "Why mid-market accounts in EMEA left this year." },
  { slug: "hiring", name: "Hiring", summary: "Open roles and interview loops." },
];

// The quiet topic's last activity.
export const HIRING_LAST_ACTIVITY = "2026-10-02T09:00:00.000Z";

export function seedLog(): StreamEntry[] {
  return [
    { kind: "note", id: "2026-08-11T08:42:00.000Z", created: "2026-08-11T08:42:00.000Z", text: "Board wants Q3 numbers split by region this time, not by product line.", topics: ["q3-reporting"], filed_by: "user" },
    { kind: "note", id: "2026-08-19T14:05:00.000Z", created: "2026-08-19T14:05:00.000Z", text: "Three mid-market logos in DACH did not renew. All cited onboarding time. #emea-churn", topics: ["emea-churn"], filed_by: "mention" },
    { kind: "request", id: "turn-sep", turn: "turn-sep", created: "2026-09-04T10:12:00.000Z", text: "What do the exit interviews say about churn in EMEA?", topics: ["emea-churn"] },
    { kind: "agent", turn: "turn-sep", ts: "2026-09-04T10:12:40.000Z", text: "Most exits mention onboarding that took longer than a quarter; price came up only twice." },
    { kind: "turn_end", turn: "turn-sep", ts: "2026-09-04T10:12:41.000Z", outcome: "completed", message: null, changes: [], cost_usd: null },
    { kind: "note", id: "2026-09-22T16:30:00.000Z", created: "2026-09-22T16:30:00.000Z", text: "Renewal calls for the Nordics moved to November.", topics: ["emea-churn"], filed_by: "user" },
    { kind: "note", id: "2026-10-06T07:55:00.000Z", created: "2026-10-06T07:55:00.000Z", text: "Finance closed the quarter; kpis_q3.csv is final.", topics: ["q3-reporting"], filed_by: "user" },
    { kind: "request", id: "turn-seed", turn: "turn-seed", created: "2026-10-07T09:00:00.000Z", text: "Prepare a one-pager on Q3 revenue and margin by region for the board.", topics: ["q3-reporting"] },
    { kind: "activity", turn: "turn-seed", ts: "2026-10-07T09:00:20.000Z", tool: "mcp__vault__query_table", label: "Used query_table" },
    { kind: "agent", turn: "turn-seed", ts: "2026-10-07T09:00:35.000Z", text: "Revenue grew in every region; EMEA margin is the outlier." },
    { kind: "activity", turn: "turn-seed", ts: "2026-10-07T09:01:10.000Z", tool: "Write", label: `Wrote ${DELIVERABLE}` },
    { kind: "agent", turn: "turn-seed", ts: "2026-10-07T09:01:20.000Z", text: `The one-pager is in ${DELIVERABLE}, with an HTML copy beside it.` },
    {
      kind: "turn_end", turn: "turn-seed", ts: "2026-10-07T09:01:21.000Z", outcome: "completed", message: null,
      changes: [{ path: DELIVERABLE, op: "create" }, { path: DELIVERABLE_HTML, op: "create" }], cost_usd: null,
    },
  ];
}

export const DELIVERABLE_CREATED = "2026-10-07T09:01:10.000Z";
export const DELIVERABLE_TITLE = "Q3 by region";

export const DELIVERABLE_FRONTMATTER = { type: "deliverable", sources: [SAMPLE_CSV] };

export const DELIVERABLE_BODY = `# Q3 by region

Q3 revenue reached [4,850,000](q:Q2#r2c2 "Q3 revenue") with a gross margin of [38.1%](q:Q2#r2c4 "Q3 gross margin"), up from [4,410,000](q:Q2#r1c2 "Q2 revenue") in the quarter before.

| Region | Revenue | Margin |
| --- | --- | --- |
| AMER | [2,140,000](q:Q1#r1c3 "AMER revenue") | [41.0%](q:Q1#r1c5 "AMER margin") |
| APAC | [1,420,000](q:Q1#r2c3 "APAC revenue") | [39.5%](q:Q1#r2c5 "APAC margin") |
| EMEA | [1,290,000](q:Q1#r3c3 "EMEA revenue") | [31.8%](q:Q1#r3c5 "EMEA margin") |

## Takeaways

- EMEA margin trails the other regions by [7 points](q:Q1#r3c9 "EMEA margin gap"); onboarding costs explain most of it.
- Growth is broad: every region grew quarter on quarter.
`;

export const BRAND_FIELDS: Record<string, string> = {
  type: "brand",
  primary_color: "#2E6B4F",
  heading_font: "Georgia",
  body_font: "Helvetica Neue",
  footer: `${FIRM} · Confidential`,
};

export const CSV_HASH = "3f1c9a7be2d4a6c8e0f2b4d6a8c0e2f4b6d8a0c2";

const Q1_COLUMNS = ["region", "quarter", "revenue", "cost", "margin", "customers", "new_customers", "churned", "margin_gap"];

export const QUERIES: QueryRecord[] = [
  {
    id: "Q1",
    ts: "2026-10-07T09:00:20.000Z",
    sql: "SELECT region, quarter, revenue, cost, margin, customers, new_customers, churned, margin_gap FROM kpis_q3 WHERE quarter = 'Q3' ORDER BY region",
    sources: [{ table: "kpis_q3", path: SAMPLE_CSV, hash: CSV_HASH }],
    columns: Q1_COLUMNS,
    rows: [
      ["AMER", "Q3", 2140000, 1262600, 0.41, 212, 19, 6, 0],
      ["APAC", "Q3", 1420000, 859100, 0.395, 148, 15, 4, 1.5],
      ["EMEA", "Q3", 1290000, 879780, 0.318, 131, 9, 11, 7],
    ],
    row_count: 3,
    truncated: false,
  },
  {
    id: "Q2",
    ts: "2026-10-07T09:00:25.000Z",
    sql: "SELECT quarter, sum(revenue) AS revenue, sum(cost) AS cost, round(1 - sum(cost) / sum(revenue), 3) AS margin, sum(customers) AS customers FROM kpis_q3 GROUP BY quarter ORDER BY quarter",
    sources: [{ table: "kpis_q3", path: SAMPLE_CSV, hash: CSV_HASH }],
    columns: ["quarter", "revenue", "cost", "margin", "customers"],
    rows: [
      ["Q2", 4410000, 2756250, 0.375, 472],
      ["Q3", 4850000, 3001480, 0.381, 491],
    ],
    row_count: 2,
    truncated: false,
  },
];

export const ARTIFACT_TITLE = "Q3 at a glance";

export const ARTIFACT_HTML = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>${ARTIFACT_TITLE}</title>
<style>
:host, .artifact { --brand-primary: ${BRAND_FIELDS.primary_color}; }
.artifact { width: 1280px; height: 720px; padding: 72px; box-sizing: border-box; font-family: Georgia, serif; }
.artifact h1 { color: var(--brand-primary); font-size: 56px; margin: 0 0 32px; }
.artifact .figure { font-size: 96px; font-weight: 700; }
</style></head>
<body><section class="artifact slide">
<h1>${ARTIFACT_TITLE}</h1>
<p>EMEA revenue this quarter</p>
<p class="figure"><span data-cite="q:Q3#r2c3" data-label="EMEA revenue">1.29 M</span></p>
</section></body></html>
`;

export function deliverableDoc(body: string): DocView {
  return { path: DELIVERABLE, exists: true, title: DELIVERABLE_TITLE, frontmatter: { ...DELIVERABLE_FRONTMATTER }, body };
}

export const INSTALLED_FONTS = [
  "American Typewriter", "Avenir", "Courier New", "Georgia", "Gill Sans", "Helvetica Neue",
  "Menlo", "Optima", "Palatino", "Trebuchet MS", "Verdana",
];

export const REPLY_TEXT =
  "I wrote a one-page Q3 summary with revenue and margin by region. It's in deliverables/q3-one-pager.md.";
