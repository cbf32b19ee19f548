/*
 * Ignores the file-size signal before the run, so an oversized page file becomes a reported error.
 */
#include "Viewer.h"

#include "platform/filelimit.h"
#include "platform/shell.h"

int main() {
    plat::ignore_file_size_signal();
    return pgx::RunViewer(plat::command_line_a());
}
