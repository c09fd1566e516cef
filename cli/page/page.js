// The page of tesmor serve: sends each dropped file to this server and shows its records. Every
// text from a file or an archive goes into the page through textContent, never as markup.
"use strict";

const $ = (id) => document.getElementById(id);

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

function authHeaders() {
  const token = sessionStorage.getItem("tesmor-token") || "";
  return token ? { Authorization: "Bearer " + token } : {};
}

// POSTs one file to path; resolves to the response, or throws an Error worded from its JSON error.
async function post(path, file) {
  const body = new FormData();
  body.append("file", file, file.name);
  const response = await fetch(path, { method: "POST", body, headers: authHeaders() });
  if (response.ok) return response;
  let text = response.status + " " + response.statusText;
  try {
    const e = await response.json();
    if (e && e.error) text = e.error + " (HTTP " + response.status + ")";
  } catch (_) { /* a body that is no JSON: the status says enough */ }
  if (response.status === 401) $("token-label").hidden = false;
  throw new Error(text);
}

function query() {
  const q = new URLSearchParams({ detail: "1", explain: "1" });
  const depth = $("depth").value;
  if (depth !== "0") q.set("inside", depth);
  if ($("confidence").value !== "low") q.set("min_confidence", $("confidence").value);
  if ($("deep").checked) q.set("deep", "1");
  if ($("modern").checked) q.set("modern", "1");
  return q.toString();
}

// A command as a user pastes it: FILE and NAME stand for the file, quoted for a POSIX shell.
function command(template, name) {
  const quoted = /^[A-Za-z0-9._+-]+$/.test(name) ? name : "'" + name.replace(/'/g, "'\\''") + "'";
  return template.replace(/\bFILE\b/g, quoted).replace(/\bNAME\b/g, quoted);
}

async function copy(text, button) {
  try {
    await navigator.clipboard.writeText(text);
  } catch (_) {
    // Where the clipboard API is refused, the older selection copy.
    const area = el("textarea");
    area.value = text;
    document.body.appendChild(area);
    area.select();
    document.execCommand("copy");
    area.remove();
  }
  button.textContent = "Copied";
  setTimeout(() => { button.textContent = "Copy"; }, 2000);
}

function row(dl, term, value, copyable) {
  if (value === undefined || value === null || value === "") return;
  const dd = el("dd");
  if (copyable) {
    const code = el("code", null, value);
    const button = el("button", "copy", "Copy");
    button.type = "button";
    button.setAttribute("aria-label", "Copy " + term);
    button.addEventListener("click", () => copy(value, button));
    dd.append(code, button);
  } else {
    dd.textContent = String(value);
  }
  dl.append(el("dt", null, term), dd);
}

function answerLine(record) {
  const p = el("p", "answer");
  p.append(el("span", "type", record.type));
  if (record.confidence) p.append(el("span", "confidence " + record.confidence, record.confidence + " confidence"));
  return p;
}

function describe(record, name) {
  const dl = el("dl");
  row(dl, "Extension", record.extension);
  row(dl, "Credit", record.credit);
  row(dl, "MIME type", record.mime);
  if (record.table) row(dl, "Found", record.table + " row " + record.row + " at offset " + record.offset);
  row(dl, "Family", record.family);
  row(dl, "Version", record.version);
  if (record.detail) for (const [key, value] of Object.entries(record.detail)) row(dl, key, value);
  if (record.payload) {
    row(dl, "Payload", "at " + record.payload.offset + (record.payload.size === null ? "" : " (" + record.payload.size + " bytes)"));
  }
  if (record.unpack) row(dl, "Unpack", command(record.unpack, name), true);
  if (record.silent) {
    const silent = /\bFILE\b/.test(record.silent) ? command(record.silent, name) : command("FILE " + record.silent, name);
    row(dl, "Silent install", silent, true);
  }
  return dl;
}

function memberText(m) {
  const step = m.member.length ? m.member[m.member.length - 1] : "";
  if (m.limit) return "the walk ended here: limit of " + m.limit;
  if (m.error) return step + ": error: " + m.error + (m.reason ? " (" + m.reason + ")" : "");
  if (m.encrypted) return step + ": encrypted";
  return step + ": ";
}

// The members as a tree folded under each container.
function insideTree(members) {
  const root = { children: new Map(), record: null };
  for (const m of members) {
    let node = root;
    const route = m.limit ? m.member.concat(["…"]) : m.member;
    for (const step of route) {
      if (!node.children.has(step)) node.children.set(step, { children: new Map(), record: null });
      node = node.children.get(step);
    }
    node.record = m;
  }
  const render = (node) => {
    const ul = el("ul", "tree");
    for (const [step, child] of node.children) {
      const li = el("li");
      const label = el("span");
      const m = child.record;
      if (m && m.type !== undefined) {
        label.append(el("span", null, step + ": "), el("span", "member-type", m.type));
        if (m.confidence) label.append(el("span", "confidence " + m.confidence, m.confidence));
        if (m.family) label.append(el("span", null, " — " + m.family + (m.version ? " " + m.version : "")));
      } else {
        label.textContent = m ? memberText(m) : step;
        if (m && (m.error || m.limit)) label.className = "error";
      }
      if (child.children.size) {
        const details = el("details");
        const summary = el("summary");
        summary.append(label);
        details.append(summary, render(child));
        li.append(details);
      } else {
        li.append(label);
      }
      ul.append(li);
    }
    return ul;
  };
  return render(root);
}

async function identify(file) {
  const item = el("li", "result");
  const title = el("h2", null, file.name);
  const status = el("p", "status", "Identifying…");
  item.append(title, status);
  $("results").prepend(item);
  try {
    const response = await post("/identify?" + query(), file);
    const records = (await response.text()).split("\n").filter((l) => l).map((l) => JSON.parse(l));
    const record = records.find((r) => !r.member);
    const members = records.filter((r) => r.member);
    status.remove();
    if (record.error) {
      item.append(el("p", "error", record.error));
      return;
    }
    item.append(answerLine(record), describe(record, file.name));
    if (members.length) {
      const details = el("details", "inside");
      details.append(el("summary", null, "What is inside (" + members.filter((m) => m.type !== undefined).length + " members)"),
        insideTree(members));
      item.append(details);
    }
  } catch (e) {
    status.remove();
    const error = el("p", "error", e.message);
    error.setAttribute("role", "alert");
    item.append(error);
    return;
  }
  try {
    const response = await post("/entropy?svg=1", file);
    const figure = el("figure", "entropy");
    const img = el("img");
    img.alt = "Entropy profile of " + file.name;
    img.src = URL.createObjectURL(await response.blob());
    figure.append(img, el("figcaption", null, "Entropy profile: bits per byte against the file offset"));
    item.append(figure);
  } catch (e) {
    item.append(el("p", "error", "Entropy: " + e.message));
  }
}

function identifyAll(files) {
  for (const file of files) identify(file);
}

document.addEventListener("DOMContentLoaded", () => {
  $("server").textContent = location.host;
  $("pick").addEventListener("change", (e) => { identifyAll(e.target.files); e.target.value = ""; });
  $("token").addEventListener("change", (e) => sessionStorage.setItem("tesmor-token", e.target.value));
  const drop = $("drop");
  document.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
  document.addEventListener("dragleave", () => drop.classList.remove("over"));
  document.addEventListener("drop", (e) => {
    e.preventDefault();
    drop.classList.remove("over");
    identifyAll(e.dataTransfer.files);
  });
  fetch("/version", { headers: authHeaders() }).then((r) => (r.ok ? r.json() : null)).then((v) => {
    if (v) $("version").textContent = v.version;
  }).catch(() => {});
});
