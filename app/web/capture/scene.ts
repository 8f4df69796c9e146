// The measured slide scene the core turns into an editable PowerPoint file. Field names are
// the wire format's; optional fields are left out, never sent as null.
export interface SceneColor {
  hex: string;
  alpha: number;
}

export interface SceneStroke {
  color: SceneColor;
  width: number;
}

export interface TextRun {
  text: string;
  font: string;
  size: number;
  bold: boolean;
  italic: boolean;
  underline: boolean;
  color: SceneColor;
  letter_spacing: number;
}

export interface TextParagraph {
  align: string;
  line_height?: number;
  space_after: number;
  runs: TextRun[];
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface ShapeItem extends Box {
  kind: "shape";
  fill?: SceneColor;
  stroke?: SceneStroke;
  radius: number;
}

export interface ImageItem extends Box {
  kind: "image";
  ext: "png";
  data: string;
}

export interface TextItem extends Box {
  kind: "text";
  paragraphs: TextParagraph[];
  valign: "top" | "middle" | "bottom";
}

export interface TableCell {
  runs: TextRun[];
  fill?: SceneColor;
  border?: SceneStroke;
  align: string;
  col_span: number;
  row_span: number;
}

export interface TableRow {
  height: number;
  cells: TableCell[];
}

export interface TableItem extends Box {
  kind: "table";
  col_widths: number[];
  rows: TableRow[];
}

export type SceneItem = ShapeItem | ImageItem | TextItem | TableItem;

export interface SceneSlide {
  background: string;
  items: SceneItem[];
  notes: string[];
}

export interface MeasuredScene {
  width: number;
  height: number;
  title: string;
  slides: SceneSlide[];
}

export const SLIDE_W = 1280;
export const SLIDE_H = 720;

// The box relative to the slide, cut to the slide; none when it is a sliver.
export function clipBox(b: Box): Box | null {
  const x0 = Math.max(0, b.x);
  const y0 = Math.max(0, b.y);
  const x1 = Math.min(SLIDE_W, b.x + b.w);
  const y1 = Math.min(SLIDE_H, b.y + b.h);
  if (x1 - x0 <= 0.5 || y1 - y0 <= 0.5) return null;
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}
