"use strict";
// The console's one page: the bridge's status and events come over a
// WebSocket, commands go as requests. Nothing is fetched from elsewhere.

const $ = (id) => document.getElementById(id);
const TABS = ["overview", "round-trips", "traffic", "console", "fleet"];
const KINDS = ["datagram in", "to device", "answer out", "nowhere to go", "refused", "failure", "line", "connection"];
// Rows the table shows at the most, and events kept for saving.
const MAX_ROWS = 1000;
const MAX_KEPT = 10000;

let role = "viewer";
let events = [];
let shownUpTo = 0;
let renderPending = false;
let plot = null;
let host = "";
let fleetTimer = null;

function showTab() {
  let tab = location.hash.slice(1);
  if (!TABS.includes(tab) || (tab === "console" && role !== "operator") || (tab === "fleet" && $("tab-fleet").hidden))
    tab = "overview";
  for (const name of TABS) {
    $(name).hidden = name !== tab;
    $("tab-" + name).classList.toggle("current", name === tab);
  }
  // The fleet is asked for while it shows, once a second.
  clearInterval(fleetTimer);
  if (tab === "fleet") {
    showFleet();
    fleetTimer = setInterval(showFleet, 1000);
  }
}

// Where an instance's own console is, if this browser can reach it: one on
// every address by its host's name, one on loopback only from its machine.
function consoleOf(instance) {
  const web = instance.status && instance.status.web;
  if (!web || !instance.online)
    return null;
  // What another instance published is only linked to as a plain host or
  // address and port: nothing in it can make the link lead elsewhere.
  const plainHost = /^[A-Za-z0-9.-]{1,253}$/;
  if (!/^[0-9A-Fa-f:.]{2,45}$/.test(web.address) || !plainHost.test(instance.status.host || "")
      || !Number.isInteger(web.port) || web.port < 1 || web.port > 65535)
    return null;
  const scheme = web.tls ? "https://" : "http://";
  const any = web.address === "::" || web.address === "0.0.0.0";
  const loopback = web.address === "::1" || web.address.startsWith("127.");
  if (loopback && instance.status.host !== host)
    return null;
  const address = any ? instance.status.host : web.address.includes(":") ? "[" + web.address + "]" : web.address;
  return scheme + address + ":" + web.port + "/";
}

async function showFleet() {
  const response = await fetch("/api/fleet");
  if (!response.ok) {
    $("fleet-broker").textContent = await response.text();
    return;
  }
  const fleet = await response.json();
  $("fleet-broker").textContent = (fleet.connected ? "On " : "Connecting to ") + fleet.broker;
  $("fleet-instances").replaceChildren(...fleet.instances.map((instance) => {
    const status = instance.status || {};
    const line = status.line || {};
    const counts = status.counts || {};
    const tr = document.createElement("tr");
    tr.dataset.instance = instance.name;
    tr.className = instance.online ? "online" : "offline";
    cell(tr, instance.name);
    cell(tr, status.host);
    cell(tr, instance.online ? "online" : "offline" + (instance.offline_since ? " since " + instance.offline_since : ""));
    cell(tr, status.protocol);
    cell(tr, [line.port, line.baud, line.frame].filter((part) => part !== undefined).join(" "));
    cell(tr, counts.answers_sent);
    cell(tr, counts.failures);
    const link = consoleOf(instance);
    const td = cell(tr, "");
    if (link) {
      const a = document.createElement("a");
      a.href = link;
      a.textContent = "console";
      td.appendChild(a);
    }
    return tr;
  }));
}

function cell(row, text) {
  const td = document.createElement("td");
  td.textContent = text === undefined ? "" : String(text);
  row.appendChild(td);
  return td;
}

function fill(body, rows) {
  body.replaceChildren(...rows.map((values) => {
    const row = document.createElement("tr");
    values.forEach((value) => cell(row, value));
    return row;
  }));
}

function where(listener) {
  if (!listener || listener.port === undefined || listener.port < 0)
    return "off";
  const host = listener.address.includes(":") ? "[" + listener.address + "]" : listener.address;
  return host + ":" + listener.port;
}

function showStatus(status) {
  if (status.host)
    host = status.host;
  if ($("tab-fleet").hidden === Boolean(status.mqtt)) {
    $("tab-fleet").hidden = !status.mqtt;
    showTab();
  }
  if (status.name) {
    $("name").textContent = status.name;
    document.title = "Quillon: " + status.name;
  }
  const line = status.line || {};
  const facts = [];
  if (status.name)
    facts.push(["Name", status.name + " on " + status.host]);
  facts.push(["Line", [line.port, line.baud, line.frame].filter((part) => part !== undefined).join(" ")]);
  facts.push(["State", (line.state || "not opened yet") + (line.since ? " since " + line.since : "")
    + (line.reason ? " (" + line.reason + ")" : "")]);
  if (line.configured)
    facts.push(["Configured", line.configured.baud + " " + line.configured.frame + ", again once the line is given back"]);
  if (status.line_held_by)
    facts.push(["Held by", status.line_held_by + " (RFC 2217)"]);
  facts.push(["Dialect", status.protocol]);
  facts.push(["UDP", where(status.udp)]);
  if (status.tcp)
    facts.push(["TCP", where(status.tcp) + ", " + status.tcp.connections + " open"]);
  if (status.connect)
    facts.push(["Dialled", status.connect]);
  if (status.mqtt)
    facts.push(["Broker", (status.mqtt.connected ? "connected to " : "connecting to ") + status.mqtt.broker
      + ", " + status.mqtt.waiting + " waiting, " + status.mqtt.dropped + " dropped"]);
  facts.push(["Commands waiting", status.waiting_commands]);
  fill($("facts"), facts);
  $("facts").querySelectorAll("tr").forEach((row, i) => { row.dataset.fact = facts[i][0]; });
  const counts = status.counts || {};
  fill($("totals"), Object.keys(counts).map((key) => [key.replaceAll("_", " "), counts[key]]));
  $("totals").querySelectorAll("tr").forEach((row, i) => { row.dataset.count = Object.keys(counts)[i]; });
  fill($("failures"), (status.failures || []).map((failure) => [failure.count, failure.text]));
  fill($("controllers"), (status.controllers || []).map((seen) =>
    [(seen.name ? seen.name + " " : "") + where(seen) + (seen.transport ? "/" + seen.transport : ""),
      seen.datagrams, seen.last_seen]));
  if (status.roundTrips)
    showRoundTrips(status.roundTrips);
}

function showRoundTrips(roundTrips) {
  if (typeof Chart === "undefined") {
    $("plot-note").textContent = "The plot needs Chart.js, which is not installed with the bridge (libjs-chart.js).";
    return;
  }
  const bounds = roundTrips.bounds;
  const cumulative = roundTrips.cumulative;
  const counts = cumulative.map((count, i) => count - (i > 0 ? cumulative[i - 1] : 0));
  const labels = bounds.map((bound) => "≤ " + (bound < 1 ? bound * 1000 + " ms" : bound + " s"));
  labels.push("> " + bounds[bounds.length - 1] + " s");
  if (!plot) {
    plot = new Chart($("plot"), {
      type: "bar",
      data: { labels, datasets: [{ label: "round trips", data: counts, backgroundColor: "#3465a4" }] },
      options: { animation: false, responsive: true, maintainAspectRatio: false,
        scales: { y: { beginAtZero: true, title: { display: true, text: "round trips" } },
          x: { title: { display: true, text: "from command written to answer sent" } } } },
    });
    window.quillonPlot = plot;
  } else {
    plot.data.datasets[0].data = counts;
    plot.update();
  }
}

// An event is the traffic log's line: time, what, controller, length,
// text and hex between tabs.
const TIME = 0, KIND = 1, CONTROLLER = 2;

function shown(event) {
  const kind = $("filter-kind").value;
  const controller = $("filter-controller").value.trim();
  return (!kind || event[KIND] === kind) && (!controller || event[CONTROLLER].includes(controller));
}

function row(event) {
  const tr = document.createElement("tr");
  tr.className = "kind-" + event[KIND].replaceAll(" ", "-");
  cell(tr, event[TIME].slice(11, 23));
  for (let i = KIND; i < 6; ++i)
    cell(tr, event[i]);
  return tr;
}

function trim(body) {
  while (body.rows.length > MAX_ROWS)
    body.deleteRow(0);
}

// New events join the table once a frame, however many come.
function scheduleRender() {
  if (renderPending || $("pause").checked)
    return;
  renderPending = true;
  requestAnimationFrame(() => {
    renderPending = false;
    const body = $("events");
    const fragment = document.createDocumentFragment();
    const first = Math.max(shownUpTo, events.length - MAX_ROWS);
    for (let i = first; i < events.length; ++i)
      if (shown(events[i]))
        fragment.appendChild(row(events[i]));
    shownUpTo = events.length;
    body.appendChild(fragment);
    trim(body);
  });
}

function renderAll() {
  $("events").replaceChildren();
  shownUpTo = 0;
  scheduleRender();
}

const utf8 = new TextDecoder();

// A binary message: a line of JSON, then the events' lines.
function takeEvents(bytes) {
  const text = utf8.decode(bytes);
  const headEnd = text.indexOf("\n");
  const message = JSON.parse(text.slice(0, headEnd));
  for (const line of text.slice(headEnd + 1).split("\n"))
    if (line)
      events.push(line.split("\t"));
  if (events.length > MAX_KEPT) {
    const over = events.length - MAX_KEPT;
    events.splice(0, over);
    shownUpTo = Math.max(0, shownUpTo - over);
  }
  if (message.dropped > 0)
    $("dropped").textContent = message.dropped + " events dropped while this page fell behind";
  scheduleRender();
}

function connect(delayMs) {
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const socket = new WebSocket(scheme + location.host + "/api/live");
  socket.onopen = () => {
    delayMs = 1000;
    $("link").textContent = "live";
    $("link").className = "link up";
  };
  socket.binaryType = "arraybuffer";
  socket.onmessage = (message) => {
    if (message.data instanceof ArrayBuffer) {
      takeEvents(message.data);
      return;
    }
    const data = JSON.parse(message.data);
    if (data.role) {
      role = data.role;
      $("who").textContent = data.user + " (" + data.role + ")";
      $("tab-console").hidden = role !== "operator";
      $("sign-out").hidden = !data.signedIn;
      showTab();
    }
    if (data.status)
      showStatus(data.status);
  };
  socket.onclose = () => {
    $("link").textContent = "not connected: trying again";
    $("link").className = "link down";
    setTimeout(() => connect(Math.min(delayMs * 2, 30000)), delayMs);
  };
}

async function sendCommand(submitted) {
  submitted.preventDefault();
  const line = $("console-line").value;
  const asked = { cr: $("console-cr").checked };
  asked[$("console-mode").value] = line;
  const response = await fetch("/api/console", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(asked),
  });
  $("console-error").textContent = response.ok ? "" : await response.text();
  if (response.ok)
    $("console-line").value = "";
}

// What is shown, as the traffic log's own lines.
function savedText() {
  return events.filter(shown).map((event) => event.join("\t") + "\n").join("");
}
window.quillonSavedText = savedText;

function save() {
  const text = savedText();
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
  link.download = "traffic.log";
  link.click();
  URL.revokeObjectURL(link.href);
}

for (const kind of KINDS) {
  const option = document.createElement("option");
  option.textContent = kind;
  $("filter-kind").appendChild(option);
}
$("filter-kind").addEventListener("change", renderAll);
$("filter-controller").addEventListener("input", renderAll);
$("pause").addEventListener("change", () => $("pause").checked || scheduleRender());
$("clear").addEventListener("click", () => { events = []; renderAll(); $("dropped").textContent = ""; });
$("save").addEventListener("click", save);
$("console-form").addEventListener("submit", sendCommand);
window.addEventListener("hashchange", showTab);
showTab();
connect(1000);
