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

std::string text(const Value& value) { return value.isString() ? value.stringValue() : ""; }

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
           display: flex; flex-wrap: wrap; gap: 6px; align-items: center; }
  header h1 { font-size: 16px; margin: 0 12px 0 0; }
  header button { background: #2e323a; color: inherit; border: 1px solid #444a55; border-radius: 14px;
                  padding: 3px 12px; cursor: pointer; font: inherit; }
  header button.chosen { background: #3d6fd9; border-color: #3d6fd9; }
  #grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(200px, 1fr)); gap: 14px;
          padding: 16px; }
  .card { background: #202329; border-radius: 6px; overflow: hidden; cursor: pointer; }
  .card:hover { outline: 2px solid #3d6fd9; }
  .card .picture { aspect-ratio: 16 / 9; background: #000; display: flex; align-items: center;
                   justify-content: center; position: relative; }
  .card .badge { position: absolute; top: 6px; left: 6px; background: #b3261e; color: #fff;
                 border-radius: 4px; padding: 1px 6px; font-size: 12px; }
  .card img { width: 100%; height: 100%; object-fit: contain; display: block; }
  .none { color: #8a8f98; font-size: 13px; }
  .card .caption { padding: 6px 8px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
  .card .time { float: right; color: #9aa0aa; margin-left: 6px; }
  #detail { position: fixed; inset: 0; background: rgba(0, 0, 0, .85); display: none; overflow: auto;
            z-index: 2; padding: 24px; box-sizing: border-box; }
  #detail.shown { display: block; }
  #detail .pictures { display: flex; flex-wrap: wrap; gap: 16px; align-items: flex-start; }
  #detail img { max-width: 100%; background: #000; }
  #detail img.thumbnail { max-width: min(100%, 560px); max-height: 60vh; }
  #detail h2 { margin: 0 0 12px; font-size: 18px; }
  #detail table { border-collapse: collapse; margin-top: 16px; }
  #detail td { padding: 2px 12px 2px 0; vertical-align: top; }
  #detail td:first-child { color: #9aa0aa; }
  #detail .close { position: fixed; top: 12px; right: 20px; font-size: 28px; cursor: pointer; }
  #empty { padding: 16px; color: #8a8f98; }
</style>
</head>
<body>
<header><h1>Reelkeep</h1><span id="filters"></span></header>
<div id="grid"></div>
<div id="empty" hidden>No videos here.</div>
<div id="detail"><span class="close" title="Close">&times;</span><h2></h2>
  <div class="pictures"></div><table></table></div>
<script type="application/json" id="catalogue">)html";

constexpr const char* kPageEnd = R"html(</script>
<script>
"use strict";
const catalogue = JSON.parse(document.getElementById("catalogue").textContent);
const byId = new Map(catalogue.elements.map(e => [e.identifier, e]));
const params = new URLSearchParams(location.search);
const grid = document.getElementById("grid");
const detail = document.getElementById("detail");
let chosen = null;

function make(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function picture(source, alt) {
  if (!source) return make("span", "none", "no picture");
  const image = make("img", alt);
  image.src = "pictures/" + source;
  image.alt = alt;
  return image;
}

function drawFilters() {
  const filters = document.getElementById("filters");
  filters.replaceChildren();
  const all = make("button", chosen === null ? "chosen" : "", "Everything (" + catalogue.elements.length + ")");
  all.onclick = () => { chosen = null; draw(); };
  filters.append(all);
  for (const playlist of catalogue.playlists) {
    const button = make("button", chosen === playlist ? "chosen" : "",
                        playlist.name + " (" + playlist.elements.length + ")");
    button.onclick = () => { chosen = playlist; draw(); };
    filters.append(button);
  }
}

function draw() {
  drawFilters();
  const shown = chosen === null ? catalogue.elements
                                : chosen.elements.map(id => byId.get(id)).filter(e => e);
  grid.replaceChildren();
  for (const element of shown) {
    const card = make("div", "card");
    card.dataset.identifier = element.identifier;
    const box = make("div", "picture");
    box.append(picture(element.pictures.small, element.name));
    if (element.statusName === "missing") box.append(make("span", "badge", "missing"));
    const caption = make("div", "caption");
    caption.append(make("span", "time", element.runningTime), element.name);
    caption.title = element.path;
    card.append(box, caption);
    card.addEventListener("click", () => open(element));
    grid.append(card);
  }
  document.getElementById("empty").hidden = shown.length > 0;
}

const shownFacts = [
  ["path", "File"], ["runningTime", "Running time"], ["resolution", "Resolution"],
  ["aspectRatio", "Aspect ratio"], ["videoCodec", "Video"], ["audioCodec", "Sound"],
  ["frameRate", "Frame rate"], ["size", "Bytes"], ["statusName", "Status"], ["reason", "Why"],
  ["creationDate", "Made"], ["modifiedDate", "Changed"], ["importedDate", "Imported"],
  ["keywords", "Keywords"], ["fields", "Fields"], ["playlists", "Playlists"], ["identifier", "Identifier"]];

function open(element) {
  detail.querySelector("h2").textContent = element.name;
  const pictures = detail.querySelector(".pictures");
  pictures.replaceChildren(picture(element.pictures.thumbnail, "thumbnail"),
                           picture(element.pictures.storyboard, "storyboard"));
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
}

function close() { detail.classList.remove("shown"); }
detail.querySelector(".close").onclick = close;
detail.addEventListener("click", event => { if (event.target === detail) close(); });
document.addEventListener("keydown", event => { if (event.key === "Escape") close(); });

chosen = catalogue.playlists.find(p => p.name === params.get("playlist")) || null;
draw();
if (params.has("open") && byId.has(params.get("open"))) open(byId.get(params.get("open")));
if (params.has("click")) {
  const card = grid.children[Number(params.get("click"))];
  if (card) card.click();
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
    const std::uint64_t hash = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    char text[40];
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

std::vector<std::uint8_t> GalleryWriter::smallCopy(const std::vector<std::uint8_t>& jpeg, int width,
                                                   int height) {
    const auto image = JPEGDecoder().decodeToCover(jpeg, width, height);
    if (!image || image->empty()) return {};
    const double scale = std::min({1.0, static_cast<double>(width) / image->width(),
                                   static_cast<double>(height) / image->height()});
    const int w = std::max(1, static_cast<int>(std::lround(image->width() * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(image->height() * scale)));
    const auto canvas = BitmapContext::create(w, h);
    if (!canvas ||
        !canvas->drawImage(*image, Rect{0, 0, static_cast<double>(w), static_cast<double>(h)}))
        return {};
    return JPEGEncoder().encode(*canvas, kSmallQuality);
}

Status GalleryWriter::write(MediaLibrary& library, const std::string& folder, Counts* counts) {
    std::string error;
    const std::unique_ptr<OutputFolder> output = OutputFolder::open(folder, error);
    if (!output) return Status::failed(error);
    const std::unique_ptr<OutputFolder> pictures = OutputFolder::open(folder + "/pictures", error);
    if (!pictures) return Status::failed(error);

    std::vector<std::shared_ptr<MediaElement>> elements;
    std::set<std::string> seen;
    for (const auto* dictionary : {&library.elements(), &library.error(), &library.queue()}) {
        if (!*dictionary) continue;
        for (const auto& [identifier, value] : **dictionary) {
            if (library.trash() && library.trash()->contains(identifier)) continue;
            if (auto element = value.objectAs<MediaElement>();
                element && seen.insert(identifier).second)
                elements.push_back(std::move(element));
        }
    }
    std::sort(elements.begin(), elements.end(), [](const auto& a, const auto& b) {
        return std::pair(text(a->name()), text(a->path())) <
               std::pair(text(b->name()), text(b->path()));
    });

    // Pictures are named by their content, so that a picture already in the folder from an
    // earlier run is neither made nor written again.
    Counts written;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    struct Small {
        std::vector<std::uint8_t> thumbnail;
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Small> smalls;
    std::set<std::string> named;
    const ElementFacts::Membership membership = ElementFacts::playlistsHolding(library);
    for (const auto& element : elements) {
        nlohmann::ordered_json facts =
            ElementFacts::details(*element, library, ElementFacts::Pictures::Left, &membership);
        nlohmann::ordered_json files = {
            {"small", nullptr}, {"thumbnail", nullptr}, {"storyboard", nullptr}};
        const Value thumbnail = element->thumbnailData();
        // An element without a picture size (no video) keeps no storyboard.
        const Value storyboard =
            ElementFacts::hasPictureSize(*element) ? element->storyboardData() : Value();
        auto keep = [&](const char* key, const Value& data) -> Status {
            if (data.kind() != Value::Kind::Data || data.dataValue().empty()) return Status::ok();
            const std::string name = contentName(data.dataValue()) + ".jpg";
            files[key] = name;
            if (!named.insert(name).second || pictures->contains(name)) return Status::ok();
            if (const std::string failure = pictures->writeFile(name, data.dataValue());
                !failure.empty())
                return Status::failed(failure);
            ++written.pictures;
            return Status::ok();
        };
        if (Status kept = keep("thumbnail", thumbnail); !kept) return kept;
        if (Status kept = keep("storyboard", storyboard); !kept) return kept;
        if (!files["thumbnail"].is_null()) {
            const std::string name = contentName(thumbnail.dataValue()) + ".small.jpg";
            files["small"] = name;
            if (named.insert(name).second && !pictures->contains(name))
                smalls.push_back({thumbnail.dataValue(), name, {}});
        }
        facts["pictures"] = files;
        list.push_back(std::move(facts));
    }
    // The small copies, made on several threads; each thread has its own encoder.
    {
        std::atomic<std::size_t> next{0};
        const unsigned threads = std::min(
            static_cast<unsigned>(platform::ProcessInfo::activeProcessorCount()), kMostThreads);
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                for (std::size_t i; (i = next++) < smalls.size();)
                    smalls[i].bytes = smallCopy(smalls[i].thumbnail, kSmallWidth, kSmallHeight);
            });
        for (auto& worker : workers) worker.join();
    }
    for (const Small& small : smalls) {
        // A picture the host cannot decode is shown as it is: a browser may still manage.
        const auto& bytes = small.bytes.empty() ? small.thumbnail : small.bytes;
        if (const std::string failure = pictures->writeFile(small.name, bytes); !failure.empty())
            return Status::failed(failure);
        ++written.pictures;
    }

    nlohmann::ordered_json playlists = nlohmann::ordered_json::array();
    if (library.playlists()) {
        for (const auto& [identifier, value] : *library.playlists()) {
            const auto playlist = value.objectAs<MediaPlaylist>();
            if (!playlist) continue;
            const std::string type = text(playlist->type());
            if (type == "MediaPlaylistTypeTrash" || type == "MediaPlaylistTypeQueue") continue;
            nlohmann::ordered_json members = nlohmann::ordered_json::array();
            for (const auto& member : ElementView::members(*playlist, library))
                if (seen.count(text(member->identifier())))
                    members.push_back(text(member->identifier()));
            playlists.push_back({{"name", text(playlist->name())}, {"elements", members}});
        }
    }
    const nlohmann::ordered_json catalogue = {{"elements", list}, {"playlists", playlists}};
    // The page shows names, so a stray byte of one is the replacement character there (the
    // catalogue keeps the bytes).
    const std::string page =
        kPageStart + inScript(JSONText::dump(catalogue, -1, JSONText::StrayBytes::Replaced)) +
        kPageEnd;
    if (const std::string failure =
            output->writeFile("index.html", std::vector<std::uint8_t>(page.begin(), page.end()));
        !failure.empty())
        return Status::failed(failure);
    written.elements = elements.size();
    if (counts) *counts = written;
    return Status::ok();
}

}  // namespace reelkeep
