// The markdown lexer with a bound on its work. For every emphasis or strike-through delimiter
// that could open a span, marked searches the rest of the inline text for its partner; text
// packed with delimiters that find none (".*a.*a…", "[~a[~a…", as an agent can write) costs
// the square of its length and freezes the page for seconds. The search is counted here in
// characters, and once a text has spent its share, the inline text in progress is read again
// with emphasis and strike-through off: its delimiters show as typed.
import { Lexer, type MarkedOptions, type Token } from "marked";

// Characters the partner search may cover, per character of the whole text and at least.
const PER_CHAR = 2;
const AT_LEAST = 20_000;

class Spent extends Error {}

interface Budget {
  left: number;
}

// A partner-finding pattern whose searches are charged to the budget.
function charged(pattern: RegExp, budget: Budget): RegExp {
  const counted = new RegExp(pattern.source, pattern.flags);
  const exec = counted.exec.bind(counted);
  counted.exec = (text: string) => {
    const from = counted.lastIndex;
    const m = exec(text);
    budget.left -= (m ? m.index + m[0].length : text.length) - from;
    if (budget.left < 0) throw new Spent();
    return m;
  };
  return counted;
}

const PARTNER_RULES = ["emStrongRDelimAst", "emStrongRDelimUnd", "delRDelim"] as const;

interface Internals {
  state: Record<string, unknown>;
  tokenizer: {
    rules: { inline: Record<string, unknown> } & Record<string, unknown>;
    emStrong?: unknown;
    del?: unknown;
  };
}

class BoundedLexer extends Lexer {
  private readonly budget: Budget;
  private depth = 0;

  constructor(options: MarkedOptions, size: number) {
    super(options);
    this.budget = { left: AT_LEAST + PER_CHAR * size };
    // The rules are shared by every lexer, so this one gets copies with counted patterns.
    const tk = (this as unknown as Internals).tokenizer;
    const inline = { ...tk.rules.inline };
    for (const name of PARTNER_RULES) if (inline[name] instanceof RegExp) inline[name] = charged(inline[name], this.budget);
    tk.rules = { ...tk.rules, inline };
  }

  override inlineTokens(src: string, tokens: Token[] = []): Token[] {
    // Inline text is read within inline text (inside links and emphasis); only the outermost
    // is read again, once, so the work stays bounded.
    if (this.depth > 0) return this.inner(src, tokens);
    const own = this as unknown as Internals;
    const start = tokens.length;
    const state = { ...own.state };
    try {
      return this.inner(src, tokens);
    } catch (e) {
      if (!(e instanceof Spent)) throw e;
      tokens.length = start;
      Object.assign(own.state, state);
      const tk = own.tokenizer;
      tk.emStrong = () => undefined;
      tk.del = () => undefined;
      try {
        return this.inner(src, tokens);
      } finally {
        delete tk.emStrong;
        delete tk.del;
      }
    }
  }

  private inner(src: string, tokens: Token[]): Token[] {
    this.depth++;
    try {
      return super.inlineTokens(src, tokens);
    } finally {
      this.depth--;
    }
  }
}

const OPTIONS: MarkedOptions = { gfm: true };

function boundedLex(text: string): Token[] {
  return new BoundedLexer({ ...OPTIONS }, text.length).lex(text);
}

export function boundedLexInline(text: string): Token[] {
  return new BoundedLexer({ ...OPTIONS }, text.length).inlineTokens(text.replace(/\r\n?/g, "\n"));
}

// The parser recurses per nesting level and slows down sharply on deep list indentation, so
// text nested that deep, or that it cannot parse, gives no tokens: it is shown as it is.
const MAX_LEAD = 200;

function tooDeep(text: string): boolean {
  let run = 0;
  let atLineStart = true;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10) {
      run = 0;
      atLineStart = true;
    } else if (atLineStart && (c === 32 || c === 9 || c === 62)) {
      if (++run > MAX_LEAD) return true;
    } else {
      atLineStart = false;
    }
  }
  return false;
}

export function markdownTokens(text: string): Token[] | null {
  if (tooDeep(text)) return null;
  try {
    return boundedLex(text);
  } catch {
    return null;
  }
}
