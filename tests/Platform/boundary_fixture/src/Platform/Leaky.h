#pragma once
// A Platform header that hands Asio to whoever includes it.
#include <asio/io_context.hpp>
