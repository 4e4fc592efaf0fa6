// GalleryWriter: a static web page of the catalogue that a person opens in a browser, from
// file:// as it stands: the elements' thumbnails in a grid (small copies made here), each card
// with the running time and resolution, a badge on the elements that are not complete, and the
// folder beside a name that several elements share; a search box (names, keywords and field
// values, letter case and accents aside), sorting, the playlists as filters; on a click or Enter
// an opaque panel with the full thumbnail, the storyboard, the facts and a link to the video
// file. Arrows move between cards, "/" goes to the search box, Esc closes the panel.
//
// Writes DIR/index.html (the page, its style and script inline, the catalogue's facts in it as
// JSON) and DIR/pictures/: the thumbnails, storyboards and small copies, each named by its
// content (a hash and the size), so that no file name of a video becomes part of a URL and a
// picture an earlier run left there is not made or written again. The small copies are made on
// several threads. Every element but those in the trash, in the order people read names; an
// element without a picture shows "no picture". Names are written as UTF-8, a byte that is none
// as the replacement character (a browser's serializer may fail on the lone surrogates that
// JSONText writes for them elsewhere). The page makes its cards a batch at a time as the end of
// the grid nears the window, and its small copies load as they come into view, so a catalogue
// of 20,000 elements shows its first screen at once. Each file is replaced whole;
// pictures of earlier runs stay.
//
// The page reads query parameters: playlist=NAME shows one playlist, search=TEXT types TEXT into
// the search box, sort=KEY (duration, size, date, created, imported, resolution) and reverse=1
// order the cards, open=IDENTIFIER opens one element, click=N clicks the N-th card once the page
// is drawn (for checks of the page).
//
// Threads: the thread that uses the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Host/Status.h"

namespace reelkeep {

class MediaLibrary;

class GalleryWriter {
  public:
    // The small copies fit in this box, their aspect kept.
    static constexpr int kSmallWidth = 320;
    static constexpr int kSmallHeight = 180;

    struct Counts {
        std::size_t elements = 0;
        std::size_t pictures = 0;  // picture files written by this run
    };
    static Status write(MediaLibrary& library, const std::string& folder, Counts* counts = nullptr);

    // A copy of the JPEG picture that fits in width by height, its aspect kept (never larger
    // than the picture); empty when the bytes do not decode.
    static std::vector<std::uint8_t> smallCopy(const std::vector<std::uint8_t>& jpeg, int width,
                                               int height);
};

}  // namespace reelkeep
