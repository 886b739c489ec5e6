import { errorText } from "./api.js";

const UP_TO_DATE_HIDE_MS = 6000;
const MIB = 1048576;

// The banner's own size format: whole KB below a megabyte, MB with one decimal above.
export function bannerSize(bytes) {
  if (bytes < MIB) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}

// How long ago a check ended (`checkedAt` in milliseconds). The version button counts hours up to
// two days and then writes "days"; the site rules line counts them up to one and writes "d".
export function checkedAgo(checkedAt, now = Date.now(), { daysFromHours = 48, days = "days" } = {}) {
  const minutes = Math.round((now - checkedAt) / 60000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.round(minutes / 60);
  if (hours < daysFromHours) return `${hours} h ago`;
  return `${Math.round(minutes / 1440)} ${days} ago`;
}

// The version button offers a release the user has not skipped.
const isOffered = (s) => s.phase === "available" && !s.skipped;

function versionTitle(s) {
  if (isOffered(s)) return `Tessaline ${s.version} is available. Click to install it.`;
  if (s.phase === "checking") return "Checking for updates…";
  if (s.phase === "disabled") return `Tessaline ${s.currentVersion}. Updates are off in this build.`;
  const checked = s.checkedAt != null ? ` (last checked ${checkedAgo(s.checkedAt)})` : "";
  return `Tessaline ${s.currentVersion}. Click to check for updates${checked}.`;
}

// An error text as a sentence: the first letter upper case and a full stop at the end.
function asSentence(text) {
  const t = text.trim();
  if (t === "") return t;
  const first = t[0] >= "a" && t[0] <= "z" ? t[0].toUpperCase() + t.slice(1) : t;
  return /[.!?…]$/.test(first) ? first : `${first}.`;
}

const statusKey = (s) => `${s.phase}|${s.checkedAt ?? ""}|${s.version ?? ""}|${s.message}`;

// The status shown for a failed command before the core has sent any status.
const blankStatus = () => ({
  phase: "idle",
  currentVersion: "",
  version: null,
  notes: null,
  date: null,
  downloaded: 0,
  total: null,
  message: "",
  checkedAt: null,
  manual: true,
  skipped: false,
  releasesUrl: "",
});

function releaseDate(text) {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleDateString();
}

// The self-update status: the version button in the top bar once a status has arrived, and the
// banner under it when there is something to say. The banner is no dialog: the columns stay.
export class UpdateBar {
  constructor({ api }) {
    this.api = api;
    this.status = null;
    this.later = null;
    this.closed = null;
    this.notesFor = null;
    this.hideTimer = 0;
    // Set while the shown error is a failed command of the page's other than an installation.
    this.commandError = false;

    const $ = (id) => document.getElementById(id);
    this.version = $("app-version");
    this.bar = $("updatebar");
    this.text = $("updatebar-text");
    this.progress = $("updatebar-progress");
    this.notes = $("updatebar-notes");
    this.notesBody = $("updatebar-notes-body");
    this.skip = $("updatebar-skip");
    this.laterButton = $("updatebar-later");
    this.download = $("updatebar-download");
    this.install = $("updatebar-install");
    this.close = $("updatebar-close");

    this.version.addEventListener("click", () => this.onVersion());
    // "last checked" is as old as the moment the title is shown, not as old as the status.
    const retitle = () => {
      if (this.status) this.version.title = versionTitle(this.status);
    };
    this.version.addEventListener("mouseenter", retitle);
    this.version.addEventListener("focus", retitle);
    this.install.addEventListener("click", () => {
      this.install.disabled = true;
      this.api.installUpdate().catch((err) => this.showError(err, { installing: true }));
    });
    this.laterButton.addEventListener("click", () => {
      this.later = this.status?.version ?? null;
      this.hide();
    });
    this.skip.addEventListener("click", () => {
      const version = this.status?.version;
      if (version == null) return;
      this.api.skipUpdate(version).then(
        () => this.hide(),
        (err) => this.showError(err),
      );
    });
    this.download.addEventListener("click", () => {
      this.api.openReleases().catch((err) => this.showError(err));
    });
    this.close.addEventListener("click", () => {
      if (this.status) this.closed = statusKey(this.status);
      this.hide();
    });
  }

  async load() {
    this.render(await this.api.getUpdate());
    await this.api.onUpdate((status) => this.render(status));
  }

  onVersion() {
    const status = this.status;
    if (!status) return;
    if (status.phase === "available") {
      this.later = null;
      this.closed = null;
      this.render({ ...status, manual: true });
      return;
    }
    if (["checking", "downloading", "installing"].includes(status.phase)) return;
    this.closed = null;
    this.api.checkUpdate().then(
      (answer) => this.render(answer),
      (err) => this.showError(err),
    );
  }

  // A failed command of the page's own, shown as an error status. Only a failed installation
  // says that the version could not be installed.
  showError(err, { installing = false } = {}) {
    this.closed = null;
    const base = this.status || blankStatus();
    this.render({ ...base, phase: "error", message: asSentence(errorText(err)), manual: true }, { commandError: !installing });
  }

  hide() {
    clearTimeout(this.hideTimer);
    this.bar.hidden = true;
  }

  purpose(s) {
    if (s.phase === "available" && (!s.skipped || s.manual) && s.version !== this.later) return "offer";
    if (s.phase === "downloading" || s.phase === "installing") return "busy";
    if (["upToDate", "checking", "disabled"].includes(s.phase) && s.manual) return "quiet";
    if (s.phase === "error" && (s.manual || s.version != null)) return "error";
    return null;
  }

  message(s) {
    switch (s.phase) {
      case "checking":
        return "Checking for updates…";
      case "available": {
        const released = s.date ? ` (released ${releaseDate(s.date)})` : "";
        const skipped = s.skipped ? " You skipped this version earlier." : "";
        return `Tessaline ${s.version} is available${released}. You have ${s.currentVersion}.${skipped}`;
      }
      case "downloading": {
        const total = s.total != null ? ` of ${bannerSize(s.total)}` : "";
        return `Downloading Tessaline ${s.version}… ${bannerSize(s.downloaded)}${total}`;
      }
      case "installing":
        return `Installing Tessaline ${s.version}… it relaunches in a moment.`;
      case "upToDate":
        return `Tessaline ${s.currentVersion} is up to date.`;
      case "error":
        if (s.version != null && !this.commandError) return `Tessaline ${s.version} could not be installed. ${s.message}`;
        return s.message || "The update check failed.";
      case "disabled":
        return s.message;
      default:
        return "";
    }
  }

  render(status, { commandError = false } = {}) {
    this.status = status;
    this.commandError = commandError;
    this.drawVersion(status);
    clearTimeout(this.hideTimer);

    const purpose = this.purpose(status);
    if (purpose === null || statusKey(status) === this.closed) {
      this.bar.hidden = true;
      return;
    }
    const phase = status.phase;
    this.bar.hidden = false;
    this.bar.classList.toggle("is-error", phase === "error");
    this.bar.classList.toggle("is-quiet", purpose === "quiet");
    this.text.textContent = this.message(status);

    this.progress.hidden = purpose !== "busy";
    if (status.total != null && status.total > 0) this.progress.value = Math.min(1, status.downloaded / status.total);
    else this.progress.removeAttribute("value");

    const notes = phase === "available" && status.notes != null && status.notes !== "";
    this.notes.hidden = !notes;
    if (notes) {
      this.notesBody.textContent = status.notes;
      if (status.version !== this.notesFor) {
        this.notes.open = false;
        this.notesFor = status.version;
      }
    }

    const retry = phase === "error" && status.version != null;
    this.install.hidden = !(phase === "available" || retry);
    this.install.disabled = false;
    this.install.textContent = retry && !commandError ? "Try again" : "Install and relaunch";
    this.laterButton.hidden = phase !== "available";
    this.skip.hidden = !(phase === "available" && !status.skipped);
    this.download.hidden = phase !== "error";
    this.close.hidden = phase === "available" || purpose === "busy";

    if (phase === "upToDate") this.hideTimer = setTimeout(() => this.hide(), UP_TO_DATE_HIDE_MS);
  }

  drawVersion(s) {
    const b = this.version;
    b.hidden = false;
    const offered = isOffered(s);
    b.classList.toggle("is-update", offered);
    b.classList.toggle("is-busy", ["checking", "downloading", "installing"].includes(s.phase));
    b.textContent = offered ? `↑ ${s.version}` : `v${s.currentVersion}`;
    b.title = versionTitle(s);
  }
}

