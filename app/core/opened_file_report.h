// The log lines that describe a file the window has just opened to show it
// to the user: its information text, size, duration and, stream by stream,
// the facts of its video and audio streams.
#pragma once

#include <string>
#include <vector>

namespace tavrin {

class TCustomDecoder;

// The decoder must hold the file open.
std::vector<std::string> OpenedFileReportLines(TCustomDecoder& decoder);

// The log line of a file that could not be opened: "***File load error: "
// and "<file>: <reason>", with the file named once whether or not the
// decoder's reason already begins with it.
std::string FileLoadErrorLine(const std::string& file, const std::string& reason);

}  // namespace tavrin
