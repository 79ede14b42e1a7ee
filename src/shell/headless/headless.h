#pragma once
#include <memory>

#include "shell/shell.h"

namespace morvek::shell {

// The test and automation host: the same application over JSON lines on stdin and stdout.
//   in   {"id": <number|string>, "cmd": "<name>", "args": <json>}
//        {"rid": <n>, "result": <answer>}          answer to a dialog request; a line with `cmd`
//                                                   is a command even when it has a `rid`
//        {"menu": "<item id>"}                      activates a menu item
//        {"window": "close"}                        the user closes the window
//   out  {"ready": true}                            the start-up step has returned
//        {"id": …, "ok": <answer>} | {"id": …, "error": "<text>"}
//                  a line that cannot be read is answered by the id read before its fault, else null
//        {"event": "<name>", "payload": <payload>}
//        {"request": "<dialog kind>", "rid": <n>, "options": {…}}
//        {"effect": "open-url|open-path|clipboard|eval|restart", "value": "…"}
// Options: --resources DIR, --settings FILE (test-only values). End of input, or an output that
// nobody reads any more, raises an exit request.
std::unique_ptr<Backend> make_headless_backend(int argc, char** argv);

}  // namespace morvek::shell
