#pragma once

#include <QString>

#include <string>

// The text of a link pair as the top field shows it: the video link and the audio link, one per
// line. Anything else that an attempt sends (it reads a page from anywhere) fails with a
// resolve::Error, so that the window never takes long to draw it: more than two lines, a line of
// more than maxShownLinkBytes, or a run of more than maxCombiningMarks combining marks, which the
// text engine stacks one on another at great cost.
QString showablePair(const std::string& pair);

inline constexpr std::size_t maxShownLinkBytes = 8 * 1024;
inline constexpr int maxCombiningMarks = 30;
