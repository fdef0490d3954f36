#pragma once

// Link resolution, toolkit-free. One attempt runs:
//   link, cookie -> fetchWatchPage -> page text
//   page text -> extractHydratedData -> hydration data
//   hydration data -> resolveStreamLinks -> sink("<720p video link>\n<audio link>")
// Every failure is a resolve::Error; nothing is kept between attempts.

#include "resolve/error.h"
#include "resolve/extract.h"
#include "resolve/fetch.h"
#include "resolve/streams.h"
