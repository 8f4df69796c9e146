// Connecting Mistral Vibe: install or update it, then one of three ways to use it.
import { ArrowLeft, ArrowRight, KeyRound, LoaderCircle, Server, Sparkles } from "lucide-react";
import { type ReactNode, useState } from "react";
import { api } from "../client/api";
import { failureText } from "../client/bridge";
import { authLabel } from "../client/labels";
import { Badge } from "../ui/Badge";
import { Button } from "../ui/Button";
import { Input } from "../ui/Input";
import { CommandBox } from "./CommandBox";
import { CancelSignInButton, CheckAgainButton, ContinueButton, SignInButton } from "./ConnectButtons";
import { DEFAULT_ENDPOINT, type MistralMethod, methodInUse, OPENROUTER_KEY_PREFIX, splitModels, VIBE_INSTALL } from "./connect";
import { PanelAlert, PanelReady, PanelSpinner, PanelText, PanelTitle, StatusPanel } from "./StatusPanel";
import { type ConnectProps, useConnect } from "./useConnect";
import { BackButton, StepBody, StepFooter, StepHeading, StepLead } from "./WizardLayout";

const METHODS: { id: MistralMethod; title: string; icon: ReactNode; text: string }[] = [
  {
    id: "plan",
    title: "A Mistral plan",
    icon: <Sparkles />,
    text: "Mistral’s sign-in page opens in your browser (Pro, Max, Team, Enterprise or an API key).",
  },
  {
    id: "provider",
    title: "OpenRouter",
    icon: <KeyRound />,
    text: "An OpenRouter API key and the models to use, comma-separated. The key goes to Vibe’s own files, never to this app.",
  },
  {
    id: "local",
    title: "A local model",
    icon: <Server />,
    text: "Run llama.cpp or Ollama on this machine and point Vibe at it. The check passes when the endpoint answers.",
  },
];

const mono = (t: string) => <code className="font-mono text-xs">{t}</code>;

export function MistralConnect({ id, given, onReady, onBack }: ConnectProps) {
  const c = useConnect(id, given, onReady);
  const { status } = c;
  const [method, setMethod] = useState<MistralMethod | null>(null);
  const [orKey, setOrKey] = useState("");
  const [orModels, setOrModels] = useState("");
  const [endpoint, setEndpoint] = useState(DEFAULT_ENDPOINT);
  const [localModel, setLocalModel] = useState("");
  const [submitting, setSubmitting] = useState<"openrouter" | "local" | null>(null);
  const [formError, setFormError] = useState<string | null>(null);

  const ready = status !== null && status.problem === null;
  const installing = status?.problem === "not_found" || status?.problem === "too_old";
  const shown = installing ? null : method;
  const shownMethod = METHODS.find((m) => m.id === shown);
  const inUse = methodInUse(status?.auth?.auth_method);

  const submit = async (kind: "openrouter" | "local") => {
    if (submitting) return;
    setSubmitting(kind);
    setFormError(null);
    try {
      const s =
        kind === "openrouter"
          ? await api.vibeOpenRouter(orKey.trim(), splitModels(orModels))
          : await api.vibeLocal(endpoint.trim(), localModel.trim());
      c.setStatus(s);
      if (s.problem === null) onReady(s);
    } catch (e) {
      setFormError(failureText(e));
    } finally {
      setSubmitting(null);
    }
  };

  let panel;
  if (c.checkFailed) panel = <PanelAlert>Couldn’t check on Mistral Vibe. Check again in a moment.</PanelAlert>;
  else if (!status) panel = <PanelSpinner>Checking on Mistral Vibe…</PanelSpinner>;
  else if (status.problem === "not_found")
    panel = (
      <>
        <PanelTitle>Install Mistral Vibe</PanelTitle>
        <PanelText>Open a terminal, paste this and press Enter:</PanelText>
        <CommandBox command={VIBE_INSTALL} />
        <p className="text-xs text-muted-foreground">
          Installed, but still not found? Open a new terminal window and run {mono("vibe-acp --version")}.
        </p>
      </>
    );
  else if (status.problem === "too_old")
    panel = (
      <>
        <PanelTitle>Update Mistral Vibe</PanelTitle>
        <PanelText>
          You have version {status.version}; this app needs {status.min_version} or newer. Run this in a terminal:
        </PanelText>
        <CommandBox command="vibe update" />
      </>
    );
  else if (!shown)
    panel = (
      <>
        {ready ? <PanelReady detail={`Mistral Vibe ${status.version ?? ""} · ${authLabel(status.auth)}`} /> : null}
        <div className="flex flex-col gap-2">
          {METHODS.map((m) => (
            <button
              key={m.id}
              type="button"
              data-method={m.id}
              onClick={() => setMethod(m.id)}
              className="flex items-center gap-3 rounded-lg border p-3 text-left outline-none hover:bg-muted/50 focus-visible:ring-[3px] focus-visible:ring-ring/50"
            >
              <span className="flex size-8 shrink-0 items-center justify-center rounded-lg bg-brand-muted text-brand-muted-foreground [&_svg]:size-4">
                {m.icon}
              </span>
              <span className="flex min-w-0 flex-1 flex-col gap-0.5">
                <span className="flex items-center gap-2 font-medium">
                  {m.title}
                  {inUse === m.id ? <Badge variant="secondary">In use</Badge> : null}
                </span>
                <span className="text-muted-foreground">{m.text}</span>
              </span>
              <ArrowRight className="size-4 shrink-0 text-muted-foreground" />
            </button>
          ))}
        </div>
      </>
    );
  else if (shown === "plan")
    panel = c.signing ? (
      <PanelSpinner>Finish in your browser. This page moves on by itself once you’re signed in.</PanelSpinner>
    ) : (
      <>
        <PanelText>
          Mistral’s sign-in page opens in your browser (Pro, Max, Team, Enterprise or an API key). The key lands in the
          system keyring — Vibe’s own storage.
        </PanelText>
        {c.signError !== null ? (
          <p role="alert" className="text-destructive">
            Sign-in didn’t finish. Try again, or run vibe --setup in a terminal and check again:
            {c.signError ? <span className="text-muted-foreground"> {c.signError}</span> : null}
          </p>
        ) : null}
      </>
    );
  else if (shown === "provider")
    panel = (
      <>
        <PanelText>
          Paste an OpenRouter API key and the models to use, comma-separated (like {mono("mistralai/devstral-2512:free")}). The
          key goes to {mono("~/.vibe/.env")} and the models to {mono("~/.vibe/config.toml")} — Vibe’s own files.
        </PanelText>
        <Input
          type="password"
          autoComplete="off"
          aria-label="OpenRouter API key"
          placeholder={`OpenRouter API key (${OPENROUTER_KEY_PREFIX}…)`}
          value={orKey}
          onChange={(e) => setOrKey(e.target.value)}
        />
        <Input
          aria-label="OpenRouter models, comma-separated"
          placeholder="Models, comma-separated"
          value={orModels}
          onChange={(e) => setOrModels(e.target.value)}
        />
        {formError !== null ? <PanelAlert>{formError}</PanelAlert> : null}
      </>
    );
  else
    panel = (
      <>
        <PanelText>Run llama.cpp or Ollama on this machine and point Vibe at it. The check passes when the endpoint answers.</PanelText>
        <Input
          aria-label="Local model endpoint"
          placeholder="Endpoint, e.g. http://127.0.0.1:8080"
          value={endpoint}
          onChange={(e) => setEndpoint(e.target.value)}
        />
        <Input
          aria-label="Local model name"
          placeholder="Model name the server serves"
          value={localModel}
          onChange={(e) => setLocalModel(e.target.value)}
        />
        {formError !== null ? <PanelAlert>{formError}</PanelAlert> : null}
      </>
    );

  const spinner = (kind: "openrouter" | "local") =>
    submitting === kind ? <LoaderCircle data-icon="inline-start" className="motion-safe:animate-spin" /> : null;

  let main;
  if (c.signing) main = <CancelSignInButton connect={c} />;
  else if (method === "plan") main = <SignInButton connect={c} label="Sign in with Mistral" />;
  else if (method === "provider")
    main = (
      <Button
        size="lg"
        disabled={submitting !== null || orKey.trim() === "" || orModels.trim() === ""}
        onClick={() => void submit("openrouter")}
      >
        {spinner("openrouter")}
        Add OpenRouter key
      </Button>
    );
  else if (method === "local")
    main = (
      <Button
        size="lg"
        disabled={submitting !== null || endpoint.trim() === "" || localModel.trim() === ""}
        onClick={() => void submit("local")}
      >
        {spinner("local")}
        Use a local model
      </Button>
    );
  else if (ready) main = <ContinueButton onClick={() => onReady(status)} />;
  else main = <CheckAgainButton connect={c} />;

  const left = shown ? (
    <Button variant="ghost" size="lg" onClick={() => setMethod(null)}>
      <ArrowLeft data-icon="inline-start" />
      All methods
    </Button>
  ) : (
    <BackButton onBack={onBack} />
  );

  return (
    <StepBody step="connect">
      <div>
        <StepHeading>{shownMethod ? shownMethod.title : ready ? "Mistral is connected" : "Connect Mistral"}</StepHeading>
        <StepLead>
          {shownMethod
            ? shownMethod.text
            : "Mistral runs through Mistral Vibe, Mistral’s own agent. Pick a way to use it — the credentials go to Vibe’s own files, never to this app."}
        </StepLead>
      </div>
      <StatusPanel>{panel}</StatusPanel>
      <StepFooter left={left}>{main}</StepFooter>
    </StepBody>
  );
}
