/* Preloaded into the sanitizer runs: libraries stay loaded until the process ends.
 * The OpenGL driver is unloaded when its display goes, and a block it allocated and
 * still holds would then be reported by LeakSanitizer with a stack in no known module,
 * which no suppression can name. With the driver still there, its blocks are found
 * reachable or named by module (scripts/sanitizers/lsan.supp). */
int dlclose(void* handle) {
    (void)handle;
    return 0;
}
