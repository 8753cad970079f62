// Generic endpoints under /_debug/ for tests of the web-request layer: echo, status, redirect,
// deterministic bytes (with range requests), a slow drip and a stalled answer.
#pragma once

#include <httplib.h>

void RegisterProbe(httplib::Server& server);
