// vexil-icns OUTPUT.icns IMAGE.png...
// Images named "...@2x.png" go in the double-density slots.

#include "icns.h"

#include <fstream>
#include <iostream>
#include <iterator>

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::cerr << "usage: vexil-icns OUTPUT.icns IMAGE.png...\n";
        return 2;
    }
    std::vector<vexil::icns::Image> images;
    for (int i = 2; i < argc; ++i) {
        const std::string path = argv[i];
        // Binary mode keeps the PNG bytes free of newline translation.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::cerr << "vexil-icns: cannot read " << path << "\n";
            return 1;
        }
        vexil::icns::Image image;
        image.name = path;
        image.png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const std::string suffix = "@2x.png";
        // The size test comes first so that the subtraction cannot wrap on a path shorter than the
        // suffix. The match is case-sensitive.
        image.doubleDensity = path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
        images.push_back(std::move(image));
    }
    std::string error;
    const auto file = vexil::icns::build(images, error);
    if (!file) {
        std::cerr << "vexil-icns: " << error << "\n";
        return 1;
    }
    // Opened only once the build has succeeded, because truncation would otherwise destroy an
    // existing output on bad input.
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(file->data()), std::streamsize(file->size()));
    // Flushing brings buffered write errors out before the exit code is chosen; a failed open also
    // ends up here.
    if (!out.flush()) {
        std::cerr << "vexil-icns: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
