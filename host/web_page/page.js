// The table's page: one WebSocket to the server that served it. Every text from the host is put
// into the page as text (textContent), never as markup. What the server sends is one text frame
// per message: "t" and a text to show (its colours as SGR sequences), "p" and the prompt, "c"
// once the user is on the host. What the page sends is one typed line per frame.
"use strict";

const log = document.getElementById("log");
const form = document.getElementById("line-form");
const line = document.getElementById("line");
const prompt = document.getElementById("prompt");
const status = document.getElementById("status");
const table = document.getElementById("table");
const amount = document.getElementById("amount");
const kMaxEntries = 1000;
const kSuits = { H: ["\u2665", "hearts", "red"], D: ["\u2666", "diamonds", "red"],
                 S: ["\u2660", "spades", "black"], C: ["\u2663", "clubs", "black"] };
const kRanks = { A: "ace", T: "10", J: "jack", Q: "queen", K: "king" };

const history = [];
let back = 0;  // how far Up has gone into the history; 0 at the line being typed
let draft = "";

const socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") +
                             location.host + "/chat");

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// A piece of text in one colour: a card face where the dealer names a card (rank and suit on
// the light grey of his cards, or the grey of the hole card), else a span in the host's colours.
function piece(text, attr) {
  if (attr && attr.bg === 7) {
    const m = /^([A2-9TJQK])([HDSC])$/.exec(text);
    if (m) {
      const [symbol, suit, colour] = kSuits[m[2]];
      const rank = m[1] === "T" ? "10" : m[1];
      const card = el("span", "card " + colour);
      card.append(el("span", "", rank + symbol));
      card.setAttribute("title", (kRanks[m[1]] || m[1]) + " of " + suit);
      return card;
    }
    if (/^ +$/.test(text)) {
      const card = el("span", "card back");
      card.append(el("span", "sr", "hidden card"));
      return card;
    }
  }
  if (!attr) return document.createTextNode(text);
  return el("span", "f" + attr.fg + " b" + attr.bg + (attr.blink ? " blink" : ""), text);
}

// The attribute an SGR sequence sets ("0;5;31;47"), null for the default.
function sgr(params) {
  let attr = null;
  for (const p of params.split(";").map(Number)) {
    if (p === 0) attr = null;
    else {
      attr = attr || { fg: 7, bg: 0, blink: false };
      if (p === 5) attr.blink = true;
      else if (p >= 30 && p <= 37) attr.fg = p - 30;
      else if (p >= 90 && p <= 97) attr.fg = p - 90 + 8;
      else if (p >= 40 && p <= 47) attr.bg = p - 40;
    }
  }
  return attr;
}

function show(text) {
  const atBottom = log.scrollHeight - log.scrollTop - log.clientHeight < 40;
  const entry = el("p", "entry");
  let attr = null;
  const parts = text.replace(/\x07/g, "").split(/\x1b\[([0-9;]*)m/);
  for (let i = 0; i < parts.length; ++i) {
    if (i % 2 === 1) attr = sgr(parts[i]);
    else if (parts[i] !== "") entry.append(piece(parts[i], attr));
  }
  log.append(entry);
  while (log.childElementCount > kMaxEntries) log.firstElementChild.remove();
  if (atBottom) log.scrollTop = log.scrollHeight;
}

function send(text) {
  if (socket.readyState !== WebSocket.OPEN) return;
  socket.send(text);
}

socket.addEventListener("open", () => {
  status.textContent = "Connected. Give your name.";
});
socket.addEventListener("message", (event) => {
  const data = String(event.data);
  const kind = data.charAt(0);
  const rest = data.slice(1);
  if (kind === "t") show(rest);
  else if (kind === "p") prompt.textContent = rest.trim() || "\u00a0";
  else if (kind === "c") {
    table.hidden = false;
    status.textContent = "On the host. Join the table with the Join button.";
  }
});
socket.addEventListener("close", () => {
  status.textContent = "The connection is closed. Reload the page to come back.";
  line.disabled = true;
  for (const b of document.querySelectorAll("button")) b.disabled = true;
});

form.addEventListener("submit", (event) => {
  event.preventDefault();
  const text = line.value;
  send(text);
  if (text !== "" && history[history.length - 1] !== text) history.push(text);
  if (history.length > 100) history.shift();
  back = 0;
  draft = "";
  line.value = "";
});

line.addEventListener("keydown", (event) => {
  if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
  event.preventDefault();
  if (back === 0) draft = line.value;
  back = event.key === "ArrowUp" ? Math.min(back + 1, history.length) : Math.max(back - 1, 0);
  line.value = back === 0 ? draft : history[history.length - back];
  line.setSelectionRange(line.value.length, line.value.length);
});

for (const b of table.querySelectorAll("button[data-line]")) {
  b.title = b.dataset.line;
  b.addEventListener("click", () => send(b.dataset.line));
}
const bet = document.getElementById("bet");
function betLine() { return "/bj bet " + String(amount.value).trim(); }
bet.addEventListener("click", () => send(betLine()));
amount.addEventListener("input", () => { bet.title = betLine(); });
bet.title = betLine();
amount.addEventListener("keydown", (event) => {
  if (event.key === "Enter") {
    event.preventDefault();
    send(betLine());
  }
});
line.focus();
