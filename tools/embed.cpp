// SPDX-License-Identifier: GPL-3.0-or-later
// embed <input> <output.cpp> <namespace> <symbol>
// Writes the input file's bytes as `const char ns::symbol[]` and `const int ns::symbolSize`.
// The output is written to a temporary name and renamed, so an interrupted build never
// leaves a half-written source behind.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf(stderr, "usage: embed <input> <output.cpp> <namespace> <symbol>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "embed: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string tmp = std::string(argv[2]) + ".tmp";
    std::FILE* out = std::fopen(tmp.c_str(), "w");
    if (!out)
    {
        std::fprintf(stderr, "embed: cannot write %s\n", tmp.c_str());
        return 1;
    }
    std::fprintf(out, "// Generated from %s\nnamespace %s\n{\nextern const char %s[];\nextern const int %sSize;\n"
                      "alignas(8) const char %s[] = {\n",
                 argv[1], argv[3], argv[4], argv[4], argv[4]);
    for (size_t i = 0; i < bytes.size(); ++i)
        std::fprintf(out, "%d,%s", (int) (signed char) bytes[i], (i % 24 == 23) ? "\n" : "");
    std::fprintf(out, "0 };\nconst int %sSize = %zu;\n}\n", argv[4], bytes.size());
    if (std::fclose(out) != 0 || std::rename(tmp.c_str(), argv[2]) != 0)
    {
        std::fprintf(stderr, "embed: cannot finish %s\n", argv[2]);
        return 1;
    }
    return 0;
}
