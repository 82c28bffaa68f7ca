// coin-read: the reference reader of bench/compare. Reads a VRML file with Coin the
// way an Open Inventor program loads a scene, and prints the number of nodes read.
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/nodes/SoSeparator.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: coin-read FILE\n");
        return 2;
    }
    SoDB::init();
    SoInput input;
    if (!input.openFile(argv[1])) return 1;
    SoSeparator* root = SoDB::readAll(&input);
    if (!root) return 1;
    root->ref();
    std::printf("children: %d\n", root->getNumChildren());
    // Like lumvane-render, it leaves the scene to the end of the process.
    return 0;
}
