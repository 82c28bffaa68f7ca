// The entry point of the writers' module (export/writers_module.h).
#include "export/writers_module.h"

extern "C" __attribute__((visibility("default"))) const ExportWriters* LumvaneExportWriters() {
    static const ExportWriters writers = {WriteGLTF, WriteWithAssimp};
    return &writers;
}
