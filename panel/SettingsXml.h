// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A bounded reader for the settings file's XML properties layout:
//
//     <?xml version="1.0" encoding="UTF-8"?>
//     <PROPERTIES>
//       <VALUE name="Vol12" val="39936"/>
//       ...
//     </PROPERTIES>
//
// It replaces the framework's general XML parser and properties loader for
// this one file: it never recurses (nesting is counted, not followed, and
// capped at maxSettingsXmlDepth), reads the input once from start to end, and
// knows only this text form (no compressed or binary one).
//
// A VALUE element that holds a child element instead of a "val" attribute (the
// framework's form for a value that is itself XML) gives that child's source
// text as its value. Elements other than VALUE, comments, processing
// instructions and text between elements are skipped.
//
// Pure: no framework types, so the fuzzer links it alone.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct SettingsXmlEntry
{
    std::string name;  // UTF-8, never empty
    std::string value; // UTF-8, entities resolved
};

// Elements nested deeper than this make the document unreadable.
constexpr int maxSettingsXmlDepth = 64;

// Appends the document's VALUE entries to out in document order (duplicates
// included: a later one stands for the same key). False when text is not a
// whole properties document (no PROPERTIES root, cut short, nested too deeply,
// not UTF-8, holds a NUL byte); out may then hold a part of it.
bool parseSettingsXml(std::string_view text, std::vector<SettingsXmlEntry>& out);
