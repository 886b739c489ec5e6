// Tessaline poster. Runs at document start in every top-level document of the hidden poster
// web view, right after QZ_CONFIG is defined. It drives the network's own composer the way a
// person would: brings it up, puts the text in, hands over the attachments the program streams
// in, presses Post once and watches for the site's answer. Its progress is the one object
// `window.__qzPoster.status`, which the program polls; nothing else leaves the page. The program
// runs it in a script world of its own: the page shares its DOM but cannot reach this object.
{
  const config = typeof QZ_CONFIG === "object" && QZ_CONFIG !== null ? QZ_CONFIG : {};
  const PLATFORM = config.platform;
  const TEXT = typeof config.text === "string" ? config.text : "";
  // Entries keep their positions: the program names attachments by index.
  const MEDIA = Array.isArray(config.media) ? config.media.map((m) => (typeof m === "object" && m !== null ? m : {})) : [];
  const CHECK = Boolean(config.check);
  // The program presses through `press` once it has recorded the press; a program that does
  // not say so leaves the press to this script.
  const PRESS_ON_REQUEST = config.pressOnRequest === true;
  const CLICKED_KEY = "__qzPoster:" + config.id;

  const MIB = 1048576;
  const COMPOSER_TIMEOUT = 45000;
  const ARMED_TIMEOUT = 30000;
  const OPEN_EVERY = 3000;
  const FILL_EVERY = 2500;
  const MAX_FILLS = 3;
  const PREFILL_GRACE = 8000;
  const TICK_EVERY = 300;
  const WIZARD_STEP_EVERY = 1500;
  const MEDIA_MIB = Math.ceil(MEDIA.reduce((sum, m) => sum + (Number.isFinite(Number(m.size)) ? Math.max(0, Number(m.size)) : 0), 0) / MIB);
  const RECEIVE_TIMEOUT = 60000 + 1000 * MEDIA_MIB;
  const UPLOAD_TIMEOUT = 60000 + 2000 * MEDIA_MIB;
  // A site confirms a post with a video only once it has taken the video in.
  const POST_TIMEOUT = 20000 + 2000 * MEDIA_MIB;

  const LOGGED_OUT = "not logged in on this profile — log in from the column first";

  const status = {
    state: "waiting",
    message: "",
    since: Date.now(),
    composer: false,
    boot: Date.now().toString(36) + Math.random().toString(36).slice(2, 8),
    mediaReceived: 0,
    mediaAttached: false,
    clicked: false,
  };

  function set(state, message) {
    status.state = state;
    status.message = message || "";
    status.since = Date.now();
  }

  const isFinal = () => status.state === "posted" || status.state === "ready" || status.state === "error";

  // Attachment intake: pieces per configured attachment until its finish, then one file. Each
  // piece becomes a Blob as it arrives, which the engine keeps out of the script's heap, and the
  // file is made of those Blobs without a copy: a large video never sits here twice.
  const pieces = MEDIA.map(() => []);
  const files = MEDIA.map(() => null);
  const slot = (index) => (Number.isInteger(index) && index >= 0 && index < MEDIA.length ? index : -1);

  // The engine's own decoder where it has one: a loop over a megabyte costs more than the rest
  // of a piece's way into the page.
  function decodeBase64(text) {
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function receive(index, base64) {
    const i = slot(index);
    if (i < 0) return;
    pieces[i].push(new Blob([decodeBase64(String(base64))]));
  }

  // A document that loads while the program is pushing gets only the tail of a file. A file
  // whose size is not the announced one is dropped, never handed to the site: the program
  // pushes every attachment again when this document asks for them.
  function finish(index) {
    const i = slot(index);
    if (i < 0) return;
    const entry = MEDIA[i];
    const file = new File(pieces[i], String(entry.name ?? ""), { type: String(entry.type ?? "") });
    pieces[i] = [];
    const announced = Number(entry.size);
    if (!Number.isFinite(announced) || file.size === announced) files[i] = file;
    status.mediaReceived = files.filter(Boolean).length;
  }

  window.__qzPoster = { status, receive, finish, press, config: { platform: PLATFORM, media: MEDIA.length } };

  // Text.
  const norm = (text) => String(text ?? "").replace(/\s+/g, " ").trim();
  const chars = (text) => Array.from(text).length;
  const EXPECTED = norm(TEXT).toLowerCase();
  const EXPECTED_START = Array.from(EXPECTED).slice(0, 40).join("");

  const hasValue = (el) => el.tagName === "TEXTAREA" || el.tagName === "INPUT";

  // Rich editors put every line in a block of its own; the plain text content would run the
  // lines together ("one\ntwo" reads "onetwo"), so line breaks and blocks count as white space.
  const BLOCK = /^(ADDRESS|ARTICLE|ASIDE|BLOCKQUOTE|DD|DIV|DL|DT|FIGCAPTION|FIGURE|FOOTER|H[1-6]|HEADER|HR|LI|MAIN|OL|P|PRE|SECTION|TABLE|TR|UL)$/;
  function textWithBreaks(node) {
    let text = "";
    for (const child of node.childNodes) {
      if (child.nodeType === Node.TEXT_NODE) text += child.data;
      else if (child.nodeType !== Node.ELEMENT_NODE) continue;
      else if (child.tagName === "BR") text += "\n";
      else if (BLOCK.test(child.tagName)) text += "\n" + textWithBreaks(child) + "\n";
      else text += textWithBreaks(child);
    }
    return text;
  }
  const editorText = (el) => norm(hasValue(el) ? el.value : textWithBreaks(el)).toLowerCase();

  // With the text in the address the site may add to it (a link card); typed text must be the
  // whole content, so an attempt that appended is typed again instead of posted.
  function hasText(el) {
    if (!el) return false;
    if (!EXPECTED && recipe.fill) return true;
    const text = editorText(el);
    if (!recipe.fill) return text.includes(EXPECTED_START);
    return text.startsWith(EXPECTED) && chars(text) <= chars(EXPECTED) + 2;
  }

  // Elements.
  const $ = (selector, root = document) => root.querySelector(selector);
  const $$ = (selector, root = document) => Array.from(root.querySelectorAll(selector));
  const findIn = (root, selector, pattern) => $$(selector, root).find((el) => pattern.test(norm(el.textContent))) || null;
  const byText = (selector, pattern) => findIn(document, selector, pattern);

  // The normalised text of the first element whose text matches and is shorter than `limit`:
  // a whole dialog holds every message, so long texts are passed over.
  function messageIn(root, selector, pattern, limit = Infinity) {
    for (const el of $$(selector, root)) {
      const text = norm(el.textContent);
      if (text.length < limit && pattern.test(text)) return text;
    }
    return null;
  }

  // A layout box, not an offset parent: SVG elements have no offset parent and a fixed box has
  // a null one, yet both are on screen.
  const rendered = (el) => el.getClientRects().length > 0;
  const visible = (el) => Boolean(el) && rendered(el);
  const enabled = (el) => Boolean(el) && !el.disabled && el.getAttribute("aria-disabled") !== "true" && rendered(el);
  const labelOf = (el) => norm(el.getAttribute("aria-label") || el.getAttribute("placeholder") || el.textContent);

  function click(el) {
    const target = el.closest('[role="button"], button, a') || el;
    // SVG elements have no click method of their own.
    if (typeof target.click === "function") target.click();
    else target.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, view: window }));
  }

  // One insertion per call: editors apply input asynchronously, and a second strategy in the
  // same call would insert the text twice.
  function typeInto(el, text, attempt) {
    const doc = el.ownerDocument;
    const view = doc.defaultView || window;
    el.focus();
    if (hasValue(el)) {
      // The prototype's setter: frameworks that track the value on the element itself would
      // take a plain assignment for their own and drop the input event.
      const descriptor = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value");
      if (descriptor && descriptor.set) descriptor.set.call(el, text);
      else el.value = text;
      el.dispatchEvent(new view.Event("input", { bubbles: true }));
      return;
    }
    const range = doc.createRange();
    range.selectNodeContents(el);
    const selection = view.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    if (attempt === 1) {
      try {
        doc.execCommand("insertText", false, text);
      } catch {
        // An editor without the command is left to the next attempt.
      }
    } else if (attempt === 2) {
      el.dispatchEvent(new view.InputEvent("beforeinput", { bubbles: true, cancelable: true, inputType: "insertText", data: text }));
    } else {
      el.textContent = text;
      el.dispatchEvent(new view.InputEvent("input", { bubbles: true, inputType: "insertText", data: text }));
    }
  }

  // Media.
  const SCOPE = 'dialog, [data-testid="dialog"], [role="dialog"], form, .share-box, .share-creation-state';
  const scopeOf = (composer) => (composer ? composer.closest(SCOPE) || composer.ownerDocument : document);
  const fileInputIn = (composer) =>
    $('input[type="file"]', scopeOf(composer)) || $('input[type="file"][accept*="image"], input[type="file"][accept*="video"]');
  const previewsIn = (root) => $$('img[src^="blob:"], img[src^="data:"], video[src^="blob:"], video source[src^="blob:"]', root).length;
  const topDialog = () => $$('dialog, [data-testid="dialog"], [role="dialog"], .artdeco-modal').pop() || null;

  // No file picker can open in the hidden poster (the program refuses them too): a site that
  // opens one on a file input it just built gets nothing, and the input is kept to hand the
  // files to. The page's scripts live in another world, so their own calls are seen as the
  // click they dispatch, caught before the input acts on it.
  let trapped = null;
  let trapInstalled = false;
  function trapFilePicker() {
    if (trapInstalled) return;
    trapInstalled = true;
    window.addEventListener(
      "click",
      (e) => {
        const el = e.target;
        if (el instanceof HTMLInputElement && el.type === "file") {
          trapped = el;
          e.preventDefault();
        }
      },
      true,
    );
  }
  const trappedInput = () => (trapped && trapped.isConnected ? trapped : null);

  function attach(site, composer) {
    const transfer = new DataTransfer();
    for (const file of files) transfer.items.add(file);
    const input = site.fileInput ? site.fileInput(composer) : fileInputIn(composer);
    if (input) {
      try {
        input.files = transfer.files;
      } catch (e) {
        return "could not hand the files to the composer: " + (e && e.message ? e.message : String(e));
      }
      input.dispatchEvent(new Event("input", { bubbles: true }));
      input.dispatchEvent(new Event("change", { bubbles: true }));
      return null;
    }
    if (!composer) return "composer has no file input and no drop target";
    for (const type of ["dragenter", "dragover", "drop"])
      composer.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
    return null;
  }

  // Recipes, one per network.
  const LINKEDIN_EDITOR = [
    '[componentkey="ShareBox_textEditor"]',
    '[data-testid="ui-core-tiptap-text-editor-wrapper"] [contenteditable="true"]',
    '[data-testid="dialog"] [contenteditable="true"]',
    '.share-creation-state__text-editor [contenteditable="true"]',
    '.share-box [contenteditable="true"]',
    '[role="dialog"] .ql-editor[contenteditable="true"]',
  ].join(", ");

  const FACEBOOK_PROMPT = /what'?s on your mind|create (a )?post|write something/i;
  const FACEBOOK_LABEL = /what'?s on your mind|write something|create (a )?post/i;
  const INSTAGRAM_BUTTONS = '[role="dialog"] button, [role="dialog"] [role="button"]';
  let igStepAt = 0;

  function facebookComposer() {
    const boxes = $$('[role="textbox"][contenteditable="true"], textarea').filter(visible);
    return (
      boxes.find((box) => FACEBOOK_LABEL.test(labelOf(box))) ||
      boxes.find((box) => box.closest('[role="dialog"], form')) ||
      (location.pathname.includes("composer") ? boxes[0] : null) ||
      null
    );
  }

  const instagramCaption = () =>
    $('[role="dialog"] [contenteditable="true"][aria-label^="Write a caption"], [role="dialog"] textarea[aria-label^="Write a caption"]') ||
    $('[role="dialog"] [role="textbox"][contenteditable="true"]');

  // TikTok's uploader may sit in a frame of its own origin.
  function tiktokRoot() {
    const frame = $('iframe[src*="upload"], iframe[data-tt*="Upload"]');
    try {
      const doc = frame && frame.contentDocument;
      if (doc && doc.body) return doc;
    } catch {
      // A frame of another origin is not reachable; the page's own document is used.
    }
    return document;
  }
  const tiktokSubmit = () => {
    const root = tiktokRoot();
    return $('[data-e2e="post_video_button"], button[data-e2e="post-button"]', root) || findIn(root, "button", /^post$/i);
  };

  const SITES = {
    x: {
      loggedOut: () => location.pathname.startsWith("/i/flow/") || Boolean($('input[autocomplete="username"], a[href="/login"][data-testid="loginButton"]')),
      composer: () => $('[data-testid="tweetTextarea_0"]'),
      submit: () => $('[data-testid="tweetButton"], [data-testid="tweetButtonInline"]'),
      done: () => !$('[data-testid="tweetTextarea_0"]'),
      error: () => messageIn(document, '[data-testid="toast"]', /wrong|error|try again|limit|unable|failed/i),
      fileInput: (composer) => $('input[data-testid="fileInput"]') || fileInputIn(composer),
      attached: (composer) => {
        const box = $('[data-testid="attachments"]');
        if (!box) return previewsIn(scopeOf(composer));
        return Math.max(previewsIn(box), $$("img, video", box).length);
      },
    },

    threads: {
      loggedOut: () =>
        location.pathname.startsWith("/login") ||
        (Boolean(byText('a[href*="/login"], div[role="button"], button', /^log in$/i)) && !$('[role="dialog"] [contenteditable="true"]')),
      composer: () => $('[role="dialog"] [contenteditable="true"], form [contenteditable="true"]'),
      submit: () => byText('[role="dialog"] div[role="button"], [role="dialog"] button', /^post$/i),
      done: () => !$('[role="dialog"] [contenteditable="true"]'),
      error: () => messageIn(document, '[role="alert"], [role="dialog"] span', /(something went wrong|try again|couldn.t)/i),
    },

    facebook: {
      loggedOut: () =>
        /^\/(login|checkpoint|recover|r\.php)/.test(location.pathname) ||
        Boolean($('#login_form, form[action*="/login"] input[name="pass"], input[name="pass"][type="password"]')),
      open: () => {
        const prompt = $$('[role="button"], a, span, textarea').find((el) => visible(el) && !el.isContentEditable && FACEBOOK_PROMPT.test(labelOf(el)));
        if (prompt) click(prompt);
      },
      composer: facebookComposer,
      fill: typeInto,
      submit: () =>
        $('[role="dialog"] [role="button"][aria-label="Post"], [role="dialog"] button[aria-label="Post"]') ||
        byText('[role="dialog"] [role="button"], [role="dialog"] button', /^post$/i) ||
        $('[role="button"][aria-label="Post"], button[aria-label="Post"]') ||
        byText('[role="button"], button', /^post$/i),
      done: () => !facebookComposer(),
      error: () =>
        messageIn(
          document,
          '[role="alert"], [role="dialog"] span, [role="dialog"] div',
          /(something went wrong|try again|couldn.t (post|publish)|unable to post|blocked)/i,
          300,
        ),
    },

    linkedin: {
      loggedOut: () =>
        /^\/(login|uas\/login|checkpoint|authwall|signup)/.test(location.pathname) ||
        Boolean($('form.login__form, #username[name="session_key"], a[data-tracking-control-name="guest_homepage-basic_nav-header-signin"]')),
      composer: () => $(LINKEDIN_EDITOR),
      submit: () =>
        byText('[data-testid="dialog"] button, [role="dialog"] button, .share-box button', /^post$/i) ||
        $(".share-actions__primary-action, .share-box_actions button[type=submit]"),
      done: () => !$(LINKEDIN_EDITOR),
      error: () =>
        messageIn(
          document,
          '[role="alert"], [role="status"], .artdeco-toast-item__message, .artdeco-inline-feedback--error',
          /wrong|error|try again|unable|fail|couldn.t|not (be )?posted/i,
        ),
      // The site builds its file input when the media button is pressed and opens the picker
      // on it at once; the trap catches that input.
      uploader: () => {
        trapFilePicker();
        const dialog = topDialog();
        if (!dialog) return;
        const upload = findIn(dialog, "button", /upload from computer/i);
        if (enabled(upload)) {
          click(upload);
          return;
        }
        const mediaButton = $$("button", dialog).find((b) => /^media$/i.test(labelOf(b)));
        if (enabled(mediaButton)) click(mediaButton);
      },
      fileInput: (composer) => trappedInput() || fileInputIn(composer),
      afterAttach: () => {
        const dialog = topDialog();
        const next = dialog && findIn(dialog, "button", /^(next|done)$/i);
        if (enabled(next)) click(next);
      },
    },

    instagram: {
      mediaFirst: true,
      loggedOut: () => /^\/accounts\/(login|emailsignup)/.test(location.pathname) || Boolean($('input[name="password"]')),
      open: () => {
        const post = $('svg[aria-label="Post"]');
        if (visible(post)) {
          click(post);
          return;
        }
        const create = $('svg[aria-label="New post"], svg[aria-label="Create"]');
        if (visible(create)) click(create);
      },
      fileInput: () => $('[role="dialog"] input[type="file"], form[method="POST"] input[type="file"], form[method="post"] input[type="file"]'),
      afterAttach: () => {
        const now = Date.now();
        if (now - igStepAt < WIZARD_STEP_EVERY) return;
        const ok = byText(INSTAGRAM_BUTTONS, /^ok$/i);
        if (enabled(ok)) {
          click(ok);
          igStepAt = now;
          return;
        }
        if (instagramCaption()) return;
        const next = byText(INSTAGRAM_BUTTONS, /^next$/i);
        if (enabled(next)) {
          click(next);
          igStepAt = now;
        }
      },
      composer: instagramCaption,
      fill: typeInto,
      submit: () => byText(INSTAGRAM_BUTTONS, /^share$/i),
      // The caption step previews one image of a carousel at a time.
      attached: () => (instagramCaption() ? MEDIA.length : previewsIn(document)),
      done: () =>
        Boolean(byText('[role="dialog"] h2, [role="dialog"] h3, [role="dialog"] span, [role="dialog"] div', /^(your )?(post|reel) (has been |was )?shared\.?$/i)) ||
        !$('[role="dialog"]'),
      error: () =>
        messageIn(
          document,
          '[role="dialog"] span, [role="dialog"] div, [role="alert"]',
          /(something went wrong|try again|couldn.t|could not|not supported|unsupported)/i,
          300,
        ),
    },

    tiktok: {
      mediaFirst: true,
      loggedOut: () => location.pathname.startsWith("/login") || Boolean($('input[type="password"]')),
      fileInput: () => $('input[type="file"]', tiktokRoot()),
      afterAttach: () => {
        const ok = findIn(tiktokRoot(), '[role="dialog"] button', /^(ok|got it)$/i);
        if (enabled(ok)) click(ok);
      },
      composer: () => {
        const root = tiktokRoot();
        return (
          $('.public-DraftEditor-content[contenteditable="true"], [data-e2e="caption-input"] [contenteditable="true"], [contenteditable="true"][data-text="true"]', root) ||
          $('[contenteditable="true"]', root)
        );
      },
      fill: typeInto,
      submit: tiktokSubmit,
      // Post stays disabled until the site has processed the upload.
      attached: () => (enabled(tiktokSubmit()) ? MEDIA.length : previewsIn(tiktokRoot())),
      done: () =>
        Boolean(
          findIn(tiktokRoot(), "h1, h2, h3, h4, p, span, div", /^(your )?(video|post)s? (has been|is being|was|are being|were) (uploaded|posted|published)/i),
        ) || /^\/tiktokstudio\/(content|manage)/.test(location.pathname),
      error: () =>
        messageIn(
          tiktokRoot(),
          '[role="alert"], [class*="error"], [class*="toast"]',
          /(something went wrong|try again|failed|unsupported|too large|not allowed|violat)/i,
          300,
        ),
    },
  };

  const recipe = Object.prototype.hasOwnProperty.call(SITES, PLATFORM) ? SITES[PLATFORM] : null;

  // The run's own marker: the document a site loads after Post only waits for confirmation.
  function clickMarked() {
    try {
      return sessionStorage.getItem(CLICKED_KEY) === "1";
    } catch {
      return false;
    }
  }

  // Called before the click, which may navigate away at once.
  function rememberClick() {
    status.clicked = true;
    try {
      sessionStorage.setItem(CLICKED_KEY, "1");
    } catch {
      // Without storage a navigation after Post is not recognised; the post itself goes on.
    }
  }

  // Run variables of this document.
  let armedAt = 0;
  let clickedAt = 0;
  let openedAt = 0;
  let filledAt = 0;
  let fills = 0;
  let composerAt = 0;
  let uploaderAt = 0;
  let attachedAt = 0;

  const documentReady = () => document.readyState !== "loading";

  function markComposer(now) {
    if (status.composer) return;
    status.composer = true;
    composerAt = now;
  }

  function handedOver(now, error) {
    if (error) {
      set("error", error);
      return;
    }
    status.mediaAttached = true;
    attachedAt = now;
  }

  // Media-first sites: the uploader's file input comes before any composer.
  function uploaderPass(now) {
    if (!MEDIA.length && !CHECK) {
      set("error", "this site needs a photo or video — nothing is attached");
      return;
    }
    if (!recipe.fileInput(null)) {
      if (recipe.open && now - openedAt >= OPEN_EVERY && documentReady()) {
        openedAt = now;
        recipe.open();
      }
      if (now - status.since > COMPOSER_TIMEOUT) set("error", "uploader not found — not logged in on this profile, or selectors changed");
      return;
    }
    if (CHECK) {
      set("ready", "uploader reached — nothing was uploaded");
      return;
    }
    markComposer(now);
    if (status.mediaReceived < MEDIA.length) {
      if (now - composerAt > RECEIVE_TIMEOUT) set("error", "the attachments never reached the uploader");
      return;
    }
    handedOver(now, attach(recipe, null));
  }

  // The composer holds the text: attachments, previews, then Post. Answers true when this
  // pass is over.
  function composerPass(now, composer) {
    markComposer(now);
    if (MEDIA.length && !status.mediaAttached) {
      if (status.mediaReceived < MEDIA.length) {
        if (now - composerAt > RECEIVE_TIMEOUT) set("error", "the attachments never reached the composer");
        return true;
      }
      if (recipe.uploader && !recipe.fileInput(composer)) {
        if (!uploaderAt) uploaderAt = now;
        if (now - openedAt >= OPEN_EVERY) {
          openedAt = now;
          recipe.uploader(composer);
        }
        if (now - uploaderAt > UPLOAD_TIMEOUT) set("error", "the site's uploader never appeared — selectors changed?");
        return true;
      }
      handedOver(now, attach(recipe, composer));
      return true;
    }
    if (MEDIA.length) {
      if (recipe.afterAttach) recipe.afterAttach(composer);
      const shown = recipe.attached ? recipe.attached(composer) : previewsIn(scopeOf(composer));
      if (shown < MEDIA.length) {
        if (now - attachedAt > UPLOAD_TIMEOUT) set("error", "the composer shows " + shown + " of " + MEDIA.length + " attachments — not posted");
        return true;
      }
    }
    const button = recipe.submit();
    if (!enabled(button)) return false;
    if (CHECK) {
      set("ready", "composer reached with the text — Post not pressed");
      return true;
    }
    if (PRESS_ON_REQUEST) {
      // Stop here: the program records the press before it asks for it.
      armedAt = now;
      set("armed", "Post is ready to be pressed");
      return true;
    }
    pressPost(button, now);
    return true;
  }

  function pressPost(button, now) {
    rememberClick();
    clickedAt = now;
    set("posting", "clicked post");
    click(button);
  }

  // The program's word to press Post, naming the document it read armed. Answers true once
  // Post is pressed in this run (again: true, nothing more), false when this document did not
  // press: another document's word, not armed, or the button gone.
  function press(boot) {
    try {
      if (boot !== status.boot) return false;
      if (status.clicked) return true;
      if (status.state !== "armed") return false;
      const button = recipe.submit();
      if (!enabled(button)) {
        set("error", "the Post button was no longer enabled — not posted");
        return false;
      }
      pressPost(button, Date.now());
      return true;
    } catch (e) {
      if (!status.clicked) set("error", "poster exception: " + (e && typeof e.message === "string" ? e.message : String(e)));
      return status.clicked;
    }
  }

  function armedPass(now) {
    if (now - armedAt > ARMED_TIMEOUT) set("error", "the program never asked to press Post — not posted");
  }

  function waitingPass(now) {
    if (recipe.mediaFirst && !status.mediaAttached) {
      uploaderPass(now);
      return;
    }
    const composer = recipe.composer();
    if (recipe.mediaFirst && !composer) {
      // The site's own wizard is still running.
      if (recipe.afterAttach) recipe.afterAttach(null);
      if (now - attachedAt > UPLOAD_TIMEOUT) set("error", "the caption step never appeared — the site rejected the files, or selectors changed");
      return;
    }
    if (hasText(composer)) {
      if (composerPass(now, composer)) return;
    } else if (composer && recipe.fill) {
      if (fills >= MAX_FILLS && now - filledAt > FILL_EVERY) {
        set("error", "could not type the text into the composer — editor changed?");
        return;
      }
      if (fills < MAX_FILLS && now - filledAt > FILL_EVERY) {
        fills += 1;
        filledAt = now;
        recipe.fill(composer, TEXT, fills);
      }
    } else if (composer && EXPECTED_START && now - status.since > PREFILL_GRACE && editorText(composer) === "") {
      set("error", "composer opened but the text did not pre-fill");
      return;
    } else if (!composer && recipe.open && now - openedAt >= OPEN_EVERY && documentReady()) {
      openedAt = now;
      recipe.open();
    }
    const deadline = status.mediaAttached ? attachedAt + UPLOAD_TIMEOUT : status.since + COMPOSER_TIMEOUT;
    if (now > deadline) set("error", composer ? "post button never became enabled" : "composer not found — not logged in on this profile, or selectors changed");
  }

  function postingPass(now) {
    const error = recipe.error();
    if (error) set("error", error);
    else if (recipe.done()) set("posted", "posted at " + new Date().toLocaleTimeString());
    else if (now - clickedAt > POST_TIMEOUT) set("error", "site did not confirm the post");
  }

  function tick() {
    if (isFinal()) return;
    try {
      const now = Date.now();
      if (recipe.loggedOut()) set("error", LOGGED_OUT);
      else if (status.state === "waiting") waitingPass(now);
      else if (status.state === "armed") armedPass(now);
      else if (status.state === "posting") postingPass(now);
    } catch (e) {
      set("error", "poster exception: " + (e && typeof e.message === "string" ? e.message : String(e)));
    }
  }

  function startLoop() {
    const timer = setInterval(() => {
      tick();
      if (isFinal()) clearInterval(timer);
    }, TICK_EVERY);
  }

  if (!recipe) {
    set("error", "no poster recipe for " + PLATFORM);
  } else {
    if (clickMarked()) {
      clickedAt = Date.now();
      status.clicked = true;
      set("posting", "resumed after navigation");
    }
    if (documentReady()) startLoop();
    else document.addEventListener("DOMContentLoaded", startLoop, { once: true });
  }
}
