
(function () {
  "use strict";

  var DESIGN_W = 1280;
  var DESIGN_H = 720;
  var SWIPE_PX = 48;
  var IDLE_MS = 2600;

  var ICONS = {
    prev: '<path d="M15 18l-6-6 6-6"/>',
    next: '<path d="M9 18l6-6-6-6"/>',
    grid: '<rect x="4" y="4" width="6.5" height="6.5" rx="1.2"/><rect x="13.5" y="4" width="6.5" height="6.5" rx="1.2"/>' +
      '<rect x="4" y="13.5" width="6.5" height="6.5" rx="1.2"/><rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.2"/>',
    scroll: '<rect x="4" y="4" width="16" height="6.5" rx="1.5"/><rect x="4" y="13.5" width="16" height="6.5" rx="1.5"/>',
    notes: '<path d="M5 7h14M5 12h14M5 17h9"/>',
    fs: '<path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5"/>',
    print: '<path d="M7 9V4h10v5"/><rect x="4" y="9" width="16" height="8" rx="2"/><path d="M7 14h10v6H7z"/>'
  };

  function icon(name) {
    return '<svg viewBox="0 0 24 24" aria-hidden="true" focusable="false">' + ICONS[name] + "</svg>";
  }

  function make(tag, cls) {
    var node = document.createElement(tag);
    if (cls) node.className = cls;
    return node;
  }

  function noop() {}

  // Promise-returning browser calls whose refusal is not an error for the viewer.
  function quietly(fn, self) {
    try {
      var result = fn && fn.call(self);
      if (result && typeof result.catch === "function") result.catch(noop);
    } catch (e) {
      /* refused: nothing to do */
    }
  }

  function fullscreenElement() {
    return document.fullscreenElement || document.webkitFullscreenElement || null;
  }

  function start() {
    var root = document.documentElement;
    var body = document.body;
    if (!body || root.hasAttribute("data-lodex-deck")) return;
    // A slide nested in another slide belongs to its outer slide.
    var slides = Array.prototype.filter.call(document.querySelectorAll(".slide"), function (s) {
      return !(s.parentElement && s.parentElement.closest(".slide"));
    });
    if (!slides.length) return;

    var count = slides.length;
    var index = 0;
    var mode = "stage";
    var notesOpen = false;
    var idleTimer = 0;

    root.setAttribute("data-lodex-deck", "stage");
    root.setAttribute("data-lodex-deck-notes", "closed");
    root.setAttribute("data-lodex-deck-fs", fullscreenElement() ? "1" : "0");

    var notesText = slides.map(function (slide) {
      var holder = slide.querySelector("aside.notes, .notes[data-notes]");
      return holder ? (holder.textContent || "").trim() : "";
    });

    var progress = make("div", "lx-progress");
    progress.setAttribute("aria-hidden", "true");
    var progressFill = make("div", "lx-progress-fill");
    progress.appendChild(progressFill);

    var wrap = make("div", "lx-stage-wrap");
    var track = make("div", "lx-track");
    wrap.appendChild(track);

    var slots = slides.map(function (slide, i) {
      var slot = make("div", "lx-slot");
      slot.setAttribute("data-lx-num", String(i + 1));
      slot.setAttribute("role", "region");
      slot.setAttribute("aria-roledescription", "slide");
      slot.setAttribute("aria-label", "Slide " + (i + 1) + " of " + count);
      slot.appendChild(slide);
      track.appendChild(slot);
      slot.addEventListener("click", function () {
        if (mode !== "grid") return;
        go(i);
        setMode("stage");
      });
      slot.addEventListener("keydown", function (e) {
        if (mode !== "grid" || (e.key !== "Enter" && e.key !== " ")) return;
        e.preventDefault();
        e.stopPropagation();
        go(i);
        setMode("stage");
      });
      return slot;
    });

    // Whatever else the page showed around its slides gives way to the viewer; styles and
    // scripts stay, and so do linked style sheets, which the slides still need.
    Array.prototype.slice.call(body.childNodes).forEach(function (node) {
      var tag = node.nodeType === 1 ? node.tagName.toLowerCase() : "";
      if (tag !== "style" && tag !== "script" && tag !== "link") body.removeChild(node);
    });

    var notes = make("aside", "lx-notes");
    notes.setAttribute("aria-label", "Speaker notes");
    var notesHead = make("div", "lx-notes-head");
    notesHead.setAttribute("role", "heading");
    notesHead.setAttribute("aria-level", "2");
    notesHead.textContent = "Speaker notes";
    var notesBody = make("div", "lx-notes-body");
    notes.appendChild(notesHead);
    notes.appendChild(notesBody);

    var hud = make("nav", "lx-hud");
    hud.setAttribute("aria-label", "Presentation controls");

    function button(action, html, title, label, toggle) {
      var b = make("button", "lx-btn");
      b.type = "button";
      b.setAttribute("data-lx-action", action);
      b.title = title;
      b.setAttribute("aria-label", label);
      if (toggle) b.setAttribute("aria-pressed", "false");
      b.innerHTML = html;
      hud.appendChild(b);
      return b;
    }

    function separator() {
      var s = make("span", "lx-sep");
      s.setAttribute("aria-hidden", "true");
      hud.appendChild(s);
    }

    var prevBtn = button("prev", icon("prev"), "Previous slide (\u2190)", "Previous slide", false);
    var countBtn = button("grid", '<span class="lx-count"></span>', "Slide overview (G)", "Slide overview", false);
    var counter = countBtn.querySelector(".lx-count");
    var nextBtn = button("next", icon("next"), "Next slide (\u2192)", "Next slide", false);
    separator();
    var gridBtn = button("grid-btn", icon("grid"), "Slide grid (G)", "Slide grid", true);
    var scrollBtn = button("scroll", icon("scroll"), "Scroll view (V)", "Scroll view", true);
    var notesBtn = button("notes", icon("notes") + '<span class="lx-dot" aria-hidden="true"></span>',
      "Speaker notes (N)", "Speaker notes", true);
    var fsBtn = button("fs", icon("fs"), "Fullscreen (F)", "Fullscreen", true);
    separator();
    var printBtn = button("print", icon("print") + '<span class="lx-pdf">PDF</span>', "Print / Save PDF (P)",
      "Print or save PDF", false);

    body.appendChild(progress);
    body.appendChild(wrap);
    body.appendChild(notes);
    body.appendChild(hud);

    function layout() {
      root.setAttribute("data-lodex-deck-fs", fullscreenElement() ? "1" : "0");
      if (mode === "stage") {
        var cs = getComputedStyle(wrap);
        var w = Math.max(160, wrap.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight));
        var h = Math.max(90, wrap.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom));
        var scale = Math.min(w / DESIGN_W, h / DESIGN_H);
        track.style.width = Math.round(DESIGN_W * scale) + "px";
        track.style.height = Math.round(DESIGN_H * scale) + "px";
        slots.forEach(function (slot) {
          slot.style.setProperty("--lx-scale", String(scale));
        });
      } else {
        track.style.width = "";
        track.style.height = "";
        slots.forEach(function (slot) {
          var w = slot.clientWidth;
          if (w) slot.style.setProperty("--lx-scale", String(w / DESIGN_W));
        });
      }
    }

    function render() {
      slots.forEach(function (slot, i) {
        slot.classList.toggle("lx-active", i === index);
      });
      counter.textContent = index + 1 + " / " + count;
      prevBtn.disabled = index === 0;
      nextBtn.disabled = index === count - 1;
      progressFill.style.width = ((index + 1) / count) * 100 + "%";
      var text = notesText[index];
      notesBtn.classList.toggle("lx-has-notes", !!text);
      notesBody.textContent = "";
      if (text) {
        notesBody.textContent = text;
      } else {
        var empty = make("span", "lx-notes-empty");
        empty.textContent = "No speaker notes for this slide.";
        notesBody.appendChild(empty);
      }
      try {
        history.replaceState(history.state, "", "#slide-" + (index + 1));
      } catch (e) {
        /* an opaque or sandboxed document keeps its address */
      }
    }

    function centre(slot, smooth) {
      try {
        slot.scrollIntoView({ behavior: smooth ? "smooth" : "auto", block: "center" });
      } catch (e) {
        slot.scrollIntoView();
      }
    }

    function go(i) {
      var next = Math.max(0, Math.min(count - 1, i));
      if (next === index) return;
      index = next;
      render();
      if (mode === "scroll") centre(slots[index], true);
    }

    function nextFrame(fn) {
      (window.requestAnimationFrame || function (f) { return setTimeout(f, 16); })(fn);
    }

    function setNotesState(open) {
      notesOpen = open;
      root.setAttribute("data-lodex-deck-notes", open ? "open" : "closed");
      notesBtn.setAttribute("aria-pressed", open ? "true" : "false");
    }

    function setMode(next) {
      mode = next;
      root.setAttribute("data-lodex-deck", next);
      gridBtn.setAttribute("aria-pressed", next === "grid" ? "true" : "false");
      scrollBtn.setAttribute("aria-pressed", next === "scroll" ? "true" : "false");
      slots.forEach(function (slot) {
        if (next === "grid") slot.tabIndex = 0;
        else slot.removeAttribute("tabindex");
      });
      if (next !== "stage" && notesOpen) setNotesState(false);
      nextFrame(function () {
        layout();
        if (mode !== "stage") centre(slots[index], false);
      });
      showHud();
    }

    function toggleMode(target) {
      setMode(mode === target ? "stage" : target);
    }

    function setNotes(open) {
      if (open && mode !== "stage") setMode("stage");
      setNotesState(open);
      nextFrame(layout);
      showHud();
    }

    function toggleFullscreen() {
      if (fullscreenElement()) {
        quietly(document.exitFullscreen || document.webkitExitFullscreen, document);
      } else {
        quietly(root.requestFullscreen || root.webkitRequestFullscreen, root);
      }
    }

    function onFullscreenChange() {
      fsBtn.setAttribute("aria-pressed", fullscreenElement() ? "true" : "false");
      layout();
    }

    function showHud() {
      hud.classList.remove("lx-idle");
      clearTimeout(idleTimer);
      if (mode === "stage" && !notesOpen) {
        idleTimer = setTimeout(function () {
          if (mode === "stage" && !notesOpen) hud.classList.add("lx-idle");
        }, IDLE_MS);
      }
    }

    function isTyping(target) {
      if (!target || target.nodeType !== 1) return false;
      if (target.isContentEditable) return true;
      var tag = target.tagName;
      return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT";
    }

    function onKey(e) {
      if (e.metaKey || e.ctrlKey || e.altKey || isTyping(e.target)) return;
      showHud();
      var key = e.key || "";
      // A focused control answers Space and Enter itself.
      if ((key === " " || key === "Enter") && e.target && e.target.closest && e.target.closest(".lx-hud")) return;
      var stage = mode === "stage";
      var handled = true;
      switch (key) {
        case "ArrowRight":
        case "PageDown":
          if (stage) go(index + 1);
          else handled = false;
          break;
        case " ":
        case "Spacebar":
          if (stage) go(index + (e.shiftKey ? -1 : 1));
          else handled = false;
          break;
        case "ArrowLeft":
        case "PageUp":
        case "Backspace":
          if (stage) go(index - 1);
          else handled = false;
          break;
        case "Home":
          go(0);
          break;
        case "End":
          go(count - 1);
          break;
        case "Escape":
          if (!stage) setMode("stage");
          else if (notesOpen) setNotes(false);
          else handled = false;
          break;
        default:
          switch (key.length === 1 ? key.toLowerCase() : "") {
            case "g":
              toggleMode("grid");
              break;
            case "v":
              toggleMode("scroll");
              break;
            case "n":
              setNotes(!notesOpen);
              break;
            case "f":
              toggleFullscreen();
              break;
            case "p":
              window.print();
              break;
            default:
              handled = false;
          }
      }
      if (handled) e.preventDefault();
    }

    prevBtn.addEventListener("click", function () { go(index - 1); });
    nextBtn.addEventListener("click", function () { go(index + 1); });
    countBtn.addEventListener("click", function () { toggleMode("grid"); });
    gridBtn.addEventListener("click", function () { toggleMode("grid"); });
    scrollBtn.addEventListener("click", function () { toggleMode("scroll"); });
    notesBtn.addEventListener("click", function () { setNotes(!notesOpen); });
    fsBtn.addEventListener("click", toggleFullscreen);
    printBtn.addEventListener("click", function () { window.print(); });

    var touchX = null;
    wrap.addEventListener("touchstart", function (e) {
      touchX = mode === "stage" && e.touches.length === 1 ? e.touches[0].clientX : null;
    }, { passive: true });
    wrap.addEventListener("touchmove", function (e) {
      if (e.touches.length !== 1) touchX = null;
    }, { passive: true });
    wrap.addEventListener("touchend", function (e) {
      if (touchX === null || mode !== "stage" || !e.changedTouches.length) return;
      var dx = e.changedTouches[0].clientX - touchX;
      touchX = null;
      if (Math.abs(dx) > SWIPE_PX) go(index + (dx < 0 ? 1 : -1));
    }, { passive: true });

    document.addEventListener("keydown", onKey);
    document.addEventListener("mousemove", showHud, { passive: true });
    document.addEventListener("fullscreenchange", onFullscreenChange);
    document.addEventListener("webkitfullscreenchange", onFullscreenChange);
    window.addEventListener("resize", layout);
    if (typeof ResizeObserver === "function") new ResizeObserver(function () { layout(); }).observe(wrap);

    var m = /^#(?:slide-)?(\d+)$/.exec(location.hash);
    var wanted = m ? parseInt(m[1], 10) : 0;
    index = wanted >= 1 && wanted <= count ? wanted - 1 : 0;
    render();
    layout();
    showHud();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
