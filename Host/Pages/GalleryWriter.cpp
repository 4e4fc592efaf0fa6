/*
 * Writes a library out as a gallery folder: index.html with the catalogue embedded as JSON, and
 * the pictures it names in a folder beside it. The writer gathers and sorts the elements, stores
 * their pictures under names derived from content, makes the small copies on worker threads, and
 * writes the page last, once the pictures it refers to are in place. Searching, sorting and
 * drawing happen in the browser, in the script held here as text. The member names that the C++
 * code puts into the catalogue must therefore match those the script reads.
 */
#include "Host/Pages/GalleryWriter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "Host/Commands/ElementFacts.h"
#include "Host/Commands/ElementTable.h"
#include "Host/Commands/ElementView.h"
#include "Host/Pages/JSONText.h"
#include "Host/Pages/OutputFolder.h"
#include "ImporterFF/classes/BitmapContext.h"
#include "ImporterFF/classes/Image.h"
#include "ImporterFF/classes/JPEGDecoder.h"
#include "ImporterFF/classes/JPEGEncoder.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/ProcessInfo.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaPlaylist.h"

namespace reelkeep {

using platform::Value;

namespace {

// The quality of the small copies: they are looked at, so better than the importers' pictures.
constexpr double kSmallQuality = 0.8;

// A value that is not a string reads as empty text, so callers can compare and print it without
// checking its kind.
std::string text(const Value& value) { return value.isString() ? value.stringValue() : ""; }

// The page up to the spot where the catalogue goes in, so it ends inside an open script element.
// Its type, application/json, keeps the browser from running the content; the script in kPageEnd
// parses it instead. That script finds its controls by the ids given here, so the two texts change
// together. Each option value of the sort box must be a key of sortValues, except "name", which
// has no entry there and falls through to byName.
constexpr const char* kPageStart = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Reelkeep gallery</title>
<style>
  :root { color-scheme: dark; }
  body { margin: 0; font: 14px/1.4 system-ui, sans-serif; background: #16181c; color: #e8e8e8; }
  header { position: sticky; top: 0; z-index: 1; background: #202329; padding: 10px 16px;
           display: flex; flex-wrap: wrap; gap: 8px; align-items: center; }
  header h1 { font-size: 16px; margin: 0 8px 0 0; }
  header input, header select, header button { background: #2e323a; color: inherit; font: inherit;
                  border: 1px solid #444a55; border-radius: 14px; padding: 3px 12px; }
  header input[type=search] { width: 20em; }
  header button { cursor: pointer; }
  header button.chosen { background: #3d6fd9; border-color: #3d6fd9; }
  #filters { display: flex; flex-wrap: wrap; gap: 6px; }
  #count { color: #9aa0aa; margin-left: auto; }
  #grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(200px, 1fr)); gap: 14px;
          padding: 16px; }
  .card { background: #202329; border-radius: 6px; overflow: hidden; cursor: pointer; outline: none; }
  .card:hover, .card:focus { box-shadow: 0 0 0 2px #3d6fd9; }
  .card .picture { position: relative; aspect-ratio: 16 / 9; background: #000; display: flex;
                   align-items: center; justify-content: center; }
  .card img { width: 100%; height: 100%; object-fit: contain; display: block; }
  .badge { position: absolute; top: 6px; left: 6px; padding: 1px 7px; border-radius: 9px;
           font-size: 12px; background: #8a5a00; color: #fff; }
  .badge.unreadable, .badge.missing { background: #b3261e; }
  .none { color: #8a8f98; font-size: 13px; }
  .card .caption { padding: 6px 8px 2px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
  .card .facts { padding: 0 8px 6px; color: #9aa0aa; font-size: 12px; white-space: nowrap;
                 overflow: hidden; text-overflow: ellipsis; }
  .card .folder { color: #9aa0aa; }
  #detail { position: fixed; inset: 0; background: #16181c; display: none; overflow: auto;
            z-index: 2; padding: 24px; box-sizing: border-box; }
  #detail.shown { display: block; }
  #detail .pictures { display: flex; flex-wrap: wrap; gap: 16px; align-items: flex-start; }
  #detail img { max-width: 100%; background: #000; }
  #detail img.thumbnail { max-width: min(100%, 560px); max-height: 60vh; }
  #detail h2 { margin: 0 40px 12px 0; font-size: 18px; overflow-wrap: anywhere; }
  #detail a { color: #7aa7ff; }
  #detail table { border-collapse: collapse; margin-top: 16px; }
  #detail td { padding: 2px 12px 2px 0; vertical-align: top; overflow-wrap: anywhere; }
  #detail td:first-child { color: #9aa0aa; white-space: nowrap; }
  #detail .close { position: fixed; top: 12px; right: 20px; font-size: 28px; cursor: pointer;
                   background: none; border: 0; color: inherit; }
  #empty { padding: 16px; color: #8a8f98; }
  #more { height: 1px; }
</style>
</head>
<body>
<header><h1>Reelkeep</h1>
  <input type="search" id="search" placeholder="Search names, keywords, fields (/)" aria-label="Search">
  <select id="sort" aria-label="Sort by">
    <option value="name">Name</option><option value="duration">Running time</option>
    <option value="size">Size</option><option value="date">Changed</option>
    <option value="created">Made</option><option value="imported">Imported</option>
    <option value="resolution">Resolution</option></select>
  <button id="reverse" title="Reverse the order" aria-pressed="false">&#8595;</button>
  <span id="filters"></span><span id="count"></span></header>
<div id="grid" role="list"></div>
<div id="more"></div>
<div id="empty" hidden>No videos here.</div>
<div id="detail" role="dialog" aria-modal="true"><button class="close" title="Close (Esc)">&times;</button><h2></h2>
  <div class="pictures"></div><p class="open"></p><table></table></div>
<script type="application/json" id="catalogue">)html";

// Closes the catalogue and runs the page. draw() filters and sorts into shown, then restarts the
// grid. A card's index is both its place in shown and its place among the grid's children, so
// nothing but cards may be added to the grid. focusCard draws as far as it needs: with 300 shown
// and 120 drawn, focusing index 250 draws up to max(240, 251) = 251 cards. Of the address
// parameters, playlist, sort and reverse apply before the first draw, while search, open and click
// come after it because they need shown or the cards.
constexpr const char* kPageEnd = R"html(</script>
<script>
"use strict";
const catalogue = JSON.parse(document.getElementById("catalogue").textContent);
const elements = catalogue.elements;
const byId = new Map(elements.map(e => [e.identifier, e]));
const params = new URLSearchParams(location.search);
const grid = document.getElementById("grid");
const detail = document.getElementById("detail");
const searchBox = document.getElementById("search");
const sortBox = document.getElementById("sort");
const reverseButton = document.getElementById("reverse");
// Names as people read them, whatever the browser's language: numbers by value, letter case
// and accents aside.
const collator = new Intl.Collator("en", {numeric: true, sensitivity: "base"});
const batch = 120;
let chosen = null, shown = [], drawn = 0, opened = -1, reversed = false;

function fold(text) {
  return String(text).normalize("NFKD").replace(/\p{M}/gu, "").toLowerCase();
}
// What the search box looks through: the name, the keywords and the fields' values.
const searched = new Map();
function searchText(element) {
  let text = searched.get(element);
  if (text === undefined) {
    text = fold([element.name, ...(element.keywords || []),
                 ...Object.values(element.fields || {})].join("\n"));
    searched.set(element, text);
  }
  return text;
}
// Names that several elements share, told apart by their folders.
const nameCounts = new Map();
for (const e of elements) nameCounts.set(fold(e.name), (nameCounts.get(fold(e.name)) || 0) + 1);
function folderOf(element) {
  const parts = String(element.path || "").split("/");
  return parts.length > 1 ? parts[parts.length - 2] || "/" : "";
}

function make(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function picture(source, alt, lazy) {
  if (!source) return make("span", "none", "no picture");
  const image = make("img", alt);
  if (lazy) { image.loading = "lazy"; image.decoding = "async"; }
  image.src = "pictures/" + source;
  image.alt = alt;
  return image;
}

function resolution(element) {
  return element.pixelsWide > 0 && element.pixelsHigh > 0
             ? element.pixelsWide + " \u00d7 " + element.pixelsHigh : "";
}

const sortValues = {
  duration: e => e.duration, size: e => e.size, date: e => e.modifiedDate,
  created: e => e.creationDate, imported: e => e.importedDate,
  resolution: e => (e.pixelsWide > 0 && e.pixelsHigh > 0 ? e.pixelsWide * e.pixelsHigh : null)};

function byName(a, b) { return collator.compare(a.name, b.name) || (a.path < b.path ? -1 : a.path > b.path ? 1 : 0); }

function ordered(list) {
  const key = sortBox.value, value = sortValues[key];
  const sign = reversed ? -1 : 1;
  return list.slice().sort((a, b) => {
    if (value) {
      const x = value(a), y = value(b);
      const known = (x !== null && x !== undefined), other = (y !== null && y !== undefined);
      if (known !== other) return known ? -1 : 1;  // unknown values last either way
      if (known && x !== y) return sign * (x < y ? -1 : 1);
    }
    return sign * byName(a, b);
  });
}

function drawFilters() {
  const filters = document.getElementById("filters");
  filters.replaceChildren();
  const all = make("button", chosen === null ? "chosen" : "", "Everything (" + elements.length + ")");
  all.onclick = () => { chosen = null; draw(); };
  filters.append(all);
  for (const playlist of catalogue.playlists) {
    const button = make("button", chosen === playlist ? "chosen" : "",
                        playlist.name + " (" + playlist.elements.length + ")");
    button.onclick = () => { chosen = playlist; draw(); };
    filters.append(button);
  }
}

function card(element, index) {
  const node = make("div", "card");
  node.tabIndex = 0;
  node.setAttribute("role", "listitem");
  node.dataset.identifier = element.identifier;
  node.dataset.index = index;
  const box = make("div", "picture");
  box.append(picture(element.pictures.small, element.name, true));
  if (element.statusName && element.statusName !== "complete")
    box.append(make("span", "badge " + element.statusName.replace(/ /g, "-"), element.statusName));
  const caption = make("div", "caption", element.name);
  if (nameCounts.get(fold(element.name)) > 1)
    caption.append(make("span", "folder", " \u2014 " + folderOf(element)));
  caption.title = element.path;
  const facts = [element.runningTime, resolution(element)].filter(Boolean).join(" \u00b7 ");
  node.append(box, caption, make("div", "facts", facts || "\u00a0"));
  node.addEventListener("click", () => open(index));
  return node;
}

// Cards are made a batch at a time, as the end of the grid comes near the window.
function drawMore(until) {
  const end = Math.min(shown.length, Math.max(drawn + batch, until === undefined ? 0 : until + 1));
  const cards = document.createDocumentFragment();
  for (; drawn < end; ++drawn) cards.append(card(shown[drawn], drawn));
  grid.append(cards);
}
new IntersectionObserver(entries => {
  if (entries.some(entry => entry.isIntersecting) && drawn < shown.length) drawMore();
}, {rootMargin: "1200px"}).observe(document.getElementById("more"));

function draw() {
  drawFilters();
  const base = chosen === null ? elements : chosen.elements.map(id => byId.get(id)).filter(e => e);
  const words = fold(searchBox.value).split(/\s+/).filter(Boolean);
  const found = words.length ? base.filter(e => words.every(w => searchText(e).includes(w))) : base;
  shown = ordered(found);
  grid.replaceChildren();
  drawn = 0;
  drawMore();
  document.getElementById("count").textContent =
      shown.length === base.length ? shown.length + (shown.length === 1 ? " video" : " videos")
                                   : shown.length + " of " + base.length;
  document.getElementById("empty").hidden = shown.length > 0;
}

const shownFacts = [
  ["path", "File"], ["runningTime", "Running time"], ["resolution", "Resolution"],
  ["aspectRatio", "Aspect ratio"], ["videoCodec", "Video"], ["audioCodec", "Sound"],
  ["frameRate", "Frame rate"], ["size", "Bytes"], ["statusName", "Status"], ["reason", "Why"],
  ["rating", "Rating"],
  ["creationDate", "Made"], ["modifiedDate", "Changed"], ["importedDate", "Imported"],
  ["keywords", "Keywords"], ["fields", "Fields"], ["playlists", "Playlists"], ["identifier", "Identifier"]];

function fileURL(path) { return "file://" + String(path).split("/").map(encodeURIComponent).join("/"); }

function open(index) {
  const element = shown[index];
  if (!element) return;
  opened = index;
  detail.querySelector("h2").textContent =
      element.name + (nameCounts.get(fold(element.name)) > 1 ? " \u2014 " + folderOf(element) : "");
  const pictures = detail.querySelector(".pictures");
  pictures.replaceChildren(picture(element.pictures.thumbnail, "thumbnail"),
                           picture(element.pictures.storyboard, "storyboard"));
  const link = make("a", "", "Open the video");
  link.href = fileURL(element.path);
  detail.querySelector(".open").replaceChildren(link);
  const table = detail.querySelector("table");
  table.replaceChildren();
  for (const [key, label] of shownFacts) {
    let value = element[key];
    if (value === null || value === undefined || value === "") continue;
    if (Array.isArray(value)) value = value.join(", ");
    else if (typeof value === "object") value = Object.entries(value).map(([k, v]) => k + ": " + v).join(", ");
    if (value === "") continue;
    const row = make("tr");
    row.append(make("td", "", label), make("td", "", String(value)));
    table.append(row);
  }
  detail.classList.add("shown");
  detail.querySelector(".close").focus();
}

function close() {
  if (!detail.classList.contains("shown")) return;
  detail.classList.remove("shown");
  focusCard(opened);
}

function focusCard(index) {
  if (index < 0 || index >= shown.length) return;
  if (index >= drawn) drawMore(index);
  const node = grid.children[index];
  if (node) { node.focus(); node.scrollIntoView({block: "nearest"}); }
}

// Cards in a row of the grid, as it is laid out now.
function columns() {
  const first = grid.children[0];
  if (!first) return 1;
  let count = 0;
  for (const node of grid.children) { if (node.offsetTop !== first.offsetTop) break; ++count; }
  return Math.max(1, count);
}

detail.querySelector(".close").onclick = close;
document.addEventListener("keydown", event => {
  if (detail.classList.contains("shown")) {
    if (event.key === "Escape") close();
    else if (event.key === "ArrowRight" && opened + 1 < shown.length) open(opened + 1);
    else if (event.key === "ArrowLeft" && opened > 0) open(opened - 1);
    else return;
    event.preventDefault();
    return;
  }
  if (event.target === searchBox) {
    if (event.key === "ArrowDown" || event.key === "Enter") { focusCard(0); event.preventDefault(); }
    if (event.key === "Escape") { searchBox.value = ""; draw(); }
    return;
  }
  const current = event.target.classList && event.target.classList.contains("card")
                      ? Number(event.target.dataset.index) : -1;
  if (event.key === "/") { searchBox.focus(); event.preventDefault(); return; }
  const moves = {ArrowRight: 1, ArrowLeft: -1, ArrowDown: columns(), ArrowUp: -columns()};
  if (event.key in moves) {
    const next = current < 0 ? 0 : current + moves[event.key];
    if (next >= 0 && next < shown.length) focusCard(next);
    event.preventDefault();
  } else if (event.key === "Enter" && current >= 0) {
    open(current);
    event.preventDefault();
  }
});
searchBox.addEventListener("input", draw);
sortBox.addEventListener("change", draw);
reverseButton.addEventListener("click", () => {
  reversed = !reversed;
  reverseButton.innerHTML = reversed ? "&#8593;" : "&#8595;";
  reverseButton.setAttribute("aria-pressed", String(reversed));
  draw();
});

chosen = catalogue.playlists.find(p => p.name === params.get("playlist")) || null;
if (params.has("sort") && sortValues[params.get("sort")]) sortBox.value = params.get("sort");
if (params.get("reverse") === "1") reverseButton.click(); else draw();
// search=TEXT types TEXT into the search box, a character at a time, as a person would.
if (params.has("search")) {
  for (const c of params.get("search")) {
    searchBox.value += c;
    searchBox.dispatchEvent(new Event("input", {bubbles: true}));
  }
}
if (params.has("open")) {
  const index = shown.findIndex(e => e.identifier === params.get("open"));
  if (index >= 0) open(index);
}
if (params.has("click")) {
  const node = grid.children[Number(params.get("click"))];
  if (node) node.click();
}
</script>
</body>
</html>
)html";

// How many threads make small copies at most.
constexpr unsigned kMostThreads = 8;

// A name for picture bytes: a 64-bit hash of the bytes (the standard library's, several bytes
// at a time) and their count, in hexadecimal.
std::string contentName(const std::vector<std::uint8_t>& bytes) {
    // Finding a picture again in a later run depends on std::hash giving the same result for the
    // same bytes in both runs. A different hash would only mean that pictures are written again
    // under new names.
    const std::uint64_t hash = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // The longest name takes 16 hash digits, a dash, up to 20 digits of count and the terminator,
    // 38 characters in all.
    char text[40];
    // The hash is padded to 16 hexadecimal digits and the count is decimal: hash 0xab with 1500
    // bytes gives "00000000000000ab-1500". The cast makes the argument match %llx where the 64-bit
    // type is unsigned long.
    std::snprintf(text, sizeof text, "%016llx-%zu", static_cast<unsigned long long>(hash),
                  bytes.size());
    return text;
}

// The JSON text made safe inside a script element: no "<" can end it.
std::string inScript(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (const char c : json) {
        if (c == '<') {
            out += "\\u003c";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Makes a JPEG that fits within width by height and keeps the proportions. An empty result means
// that decoding or drawing failed; write then falls back to the full thumbnail instead of failing
// the run. Several workers call this at once, so it works only on its arguments and on decoder,
// canvas and encoder objects of its own.
std::vector<std::uint8_t> GalleryWriter::smallCopy(const std::vector<std::uint8_t>& jpeg, int width,
                                                   int height) {
    // The decoded image may still be larger than the box, which is why it is scaled again below.
    const auto image = JPEGDecoder().decodeToCover(jpeg, width, height);
    if (!image || image->empty()) return {};
    // The tighter side decides, and the 1.0 prevents enlarging. For a box of 320 by 180, an image
    // of 640 by 480 gets min(1, 0.5, 0.375) = 0.375 and becomes 240 by 180, while one of 100 by 50
    // keeps its size.
    const double scale = std::min({1.0, static_cast<double>(width) / image->width(),
                                   static_cast<double>(height) / image->height()});
    // Rounding can reach zero for very flat or narrow pictures: 4000 by 2 in a box of 320 by 180
    // scales by 0.08 to a height of 0.16, which rounds to 0. The lower bound of 1 keeps a canvas
    // possible.
    const int w = std::max(1, static_cast<int>(std::lround(image->width() * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(image->height() * scale)));
    const auto canvas = BitmapContext::create(w, h);
    if (!canvas ||
        !canvas->drawImage(*image, Rect{0, 0, static_cast<double>(w), static_cast<double>(h)}))
        return {};
    return JPEGEncoder().encode(*canvas, kSmallQuality);
}

// Runs to completion on the calling thread, apart from the workers that it starts and joins
// itself. counts may be null and is filled only on success. On a failure the pictures written so
// far stay in the folder, and a later run can pick them up by name.
Status GalleryWriter::write(MediaLibrary& library, const std::string& folder, Counts* counts) {
    std::string error;
    // Both folders are opened before any element is looked at, so a folder that cannot be used
    // ends the run early, with the message left in error. The name "pictures" must agree with the
    // prefix that the page's script puts before each file name.
    const std::unique_ptr<OutputFolder> output = OutputFolder::open(folder, error);
    if (!output) return Status::failed(error);
    const std::unique_ptr<OutputFolder> pictures = OutputFolder::open(folder + "/pictures", error);
    if (!pictures) return Status::failed(error);

    std::vector<std::shared_ptr<MediaElement>> elements;
    std::set<std::string> seen;
    // Each of the three dictionaries may be null, and one identifier may occur in more than one of
    // them. The first in this order wins, so an element found in elements() is not listed a second
    // time from queue().
    for (const auto* dictionary : {&library.elements(), &library.error(), &library.queue()}) {
        if (!*dictionary) continue;
        for (const auto& [identifier, value] : **dictionary) {
            // An element in the trash is left out here and never enters seen, which later keeps it
            // out of the playlists as well.
            if (library.trash() && library.trash()->contains(identifier)) continue;
            // The identifier is recorded only once the value has proved to be an element. A value
            // of another type therefore does not block an element with the same identifier in a
            // later dictionary.
            if (auto element = value.objectAs<MediaElement>();
                element && seen.insert(identifier).second)
                elements.push_back(std::move(element));
        }
    }
    // The page sorts again on each draw. This order is the one the catalogue is written in, and
    // the browser's stable sort falls back on it for elements that compare equal.
    ElementTable::sort(elements, "name", false);

    // Pictures are named by their content, so that a picture already in the folder from an
    // earlier run is neither made nor written again.
    Counts written;
    // ordered_json keeps members in the order they were added, where the plain json type would
    // sort them by key.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // One small copy still to be made: the source picture, the file name it will get, and the
    // result. A worker fills bytes, and they stay empty when no copy could be made.
    struct Small {
        std::vector<std::uint8_t> thumbnail;
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Small> smalls;
    // The file names already dealt with in this run. Asking the folder alone would not be enough:
    // small copies are written only after the loop, so two elements with the same thumbnail would
    // both queue one.
    std::set<std::string> named;
    // Computed once and handed to each details call below, so the work is not repeated for each
    // element.
    const ElementFacts::Membership membership = ElementFacts::playlistsHolding(library);
    for (const auto& element : elements) {
        nlohmann::ordered_json facts =
            ElementFacts::details(*element, library, ElementFacts::Pictures::Left, &membership);
        // All three keys are present from the start because the page reads them without checking.
        // A null makes it show "no picture" in that place.
        nlohmann::ordered_json files = {
            {"small", nullptr}, {"thumbnail", nullptr}, {"storyboard", nullptr}};
        const Value thumbnail = element->thumbnailData();
        // An element without a picture size (no video) keeps no storyboard.
        const Value storyboard =
            ElementFacts::hasPictureSize(*element) ? element->storyboardData() : Value();
        // Stores one picture and notes its name under key. Missing or empty data is no failure and
        // leaves the null in place. files is captured by reference and belongs to the current
        // element.
        auto keep = [&](const char* key, const Value& data) -> Status {
            if (data.kind() != Value::Kind::Data || data.dataValue().empty()) return Status::ok();
            const std::string name = contentName(data.dataValue()) + ".jpg";
            // Set before the early return below, so that an element whose picture is already
            // stored, by another element or an earlier run, still refers to that file.
            files[key] = name;
            // The insertion comes first so that the name is remembered even when the folder
            // already holds the file.
            if (!named.insert(name).second || pictures->contains(name)) return Status::ok();
            if (const std::string failure = pictures->writeFile(name, data.dataValue());
                !failure.empty())
                return Status::failed(failure);
            ++written.pictures;
            return Status::ok();
        };
        // A picture that cannot be written ends the run here, before any small copy is made and
        // before the page is written.
        if (Status kept = keep("thumbnail", thumbnail); !kept) return kept;
        if (Status kept = keep("storyboard", storyboard); !kept) return kept;
        // A name under "thumbnail" means that keep found non-empty data, so dataValue() can be
        // used here without another check.
        if (!files["thumbnail"].is_null()) {
            // Named after the full thumbnail, not after the copy's own bytes, so that an existing
            // copy is found without making it first. It follows that a change of kSmallQuality or
            // of the small size does not alter the names, and copies already in the folder stay as
            // they are.
            const std::string name = contentName(thumbnail.dataValue()) + ".small.jpg";
            files["small"] = name;
            // The thumbnail's bytes go into the entry itself, so the workers need not touch the
            // library or its elements.
            if (named.insert(name).second && !pictures->contains(name))
                smalls.push_back({thumbnail.dataValue(), name, {}});
        }
        facts["pictures"] = files;
        list.push_back(std::move(facts));
    }
    // The small copies, made on several threads; each thread has its own encoder.
    {
        // Hands out the work: each increment gives one thread an index that no other thread gets.
        // The workers thus write to different entries and need no lock, as long as smalls is not
        // resized while they run.
        std::atomic<std::size_t> next{0};
        // One thread per processor up to the limit: 4 processors give 4 threads, 16 give 8.
        const unsigned threads = std::min(
            static_cast<unsigned>(platform::ProcessInfo::activeProcessorCount()), kMostThreads);
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                // The index is taken and tested in one step, so a thread stops at the first index
                // past the end. Each thread overshoots once: 3 copies on 2 threads leave next at
                // 5, which does no harm.
                for (std::size_t i; (i = next++) < smalls.size();)
                    smalls[i].bytes = smallCopy(smalls[i].thumbnail, kSmallWidth, kSmallHeight);
            });
        // The results may be read only after every worker has ended. The workers also refer to
        // next, which goes away with this block, and destroying a thread that was not joined would
        // terminate the program.
        for (auto& worker : workers) worker.join();
    }
    // Writing stays on this thread and in list order, so a failure can simply return and the count
    // needs no protection.
    for (const Small& small : smalls) {
        // A picture the host cannot decode is shown as it is: a browser may still manage.
        const auto& bytes = small.bytes.empty() ? small.thumbnail : small.bytes;
        // A thumbnail used in place of its copy is stored under the copy's name too, so later runs
        // find it there and do not try to decode it again.
        if (const std::string failure = pictures->writeFile(small.name, bytes); !failure.empty())
            return Status::failed(failure);
        ++written.pictures;
    }

    nlohmann::ordered_json playlists = nlohmann::ordered_json::array();
    // A library without playlists still gets an empty array, because the page loops over
    // catalogue.playlists unconditionally.
    if (library.playlists()) {
        for (const auto& [identifier, value] : *library.playlists()) {
            const auto playlist = value.objectAs<MediaPlaylist>();
            if (!playlist) continue;
            const std::string type = text(playlist->type());
            // These two get no filter button on the page. Queued elements still appear under
            // Everything, since the queue was gathered with the others above.
            if (type == "MediaPlaylistTypeTrash" || type == "MediaPlaylistTypeQueue") continue;
            nlohmann::ordered_json members = nlohmann::ordered_json::array();
            // Only members that are in the catalogue are kept, so the number on the page's button
            // agrees with the cards it shows: a playlist of 5 with 2 in the trash lists 3. A
            // playlist left with no members is still written, with an empty list.
            for (const auto& member : ElementView::members(*playlist, library))
                if (seen.count(text(member->identifier())))
                    members.push_back(text(member->identifier()));
            // The library reads such braces as an object because each inner pair begins with a
            // string.
            playlists.push_back({{"name", text(playlist->name())}, {"elements", members}});
        }
    }
    // These two names are the ones the script reads as catalogue.elements and catalogue.playlists.
    const nlohmann::ordered_json catalogue = {{"elements", list}, {"playlists", playlists}};
    // The page shows names, so a stray byte of one is the replacement character there (the
    // catalogue keeps the bytes).
    const std::string page =
        kPageStart + inScript(JSONText::dump(catalogue, -1, JSONText::StrayBytes::Replaced)) +
        kPageEnd;
    // The iterator pair copies the page text byte for byte, because writeFile is given a vector of
    // bytes.
    if (const std::string failure =
            output->writeFile("index.html", std::vector<std::uint8_t>(page.begin(), page.end()));
        !failure.empty())
        return Status::failed(failure);
    // The two counts differ in kind: elements covers everything listed, pictures only the files
    // written in this run. A second run over an unchanged library can therefore report all
    // elements and 0 pictures.
    written.elements = elements.size();
    if (counts) *counts = written;
    return Status::ok();
}

}  // namespace reelkeep
