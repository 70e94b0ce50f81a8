#pragma once

#include <fmt/format.h>
#include <string>
#include <string_view>

// Leveled logging into rolling files in the per-application cache folder
// (a new file every 86400 s, at most 7 files). Errors are written synchronously.
namespace Log {

enum class Level
{
    Error,
    Warning,
    Info,
    Debug,
    Verbose
};

// Starts file logging into the folder (the cache folder when empty). Lines logged
// before start are kept in memory and written once it starts.
void start(const std::string& folder = {});
void stop();   // flushes and closes the file
void flush();
std::string currentFilePath();

void write(Level level, const char* file, const char* function, int line, std::string_view message);
// A console line: only to the system console (standard error), never to the files.
void console(std::string_view message);

} // namespace Log

#define VLOG_AT(level, ...) ::Log::write(level, __FILE__, __func__, __LINE__, ::fmt::format(__VA_ARGS__))
#define VLOG_ERROR(...) VLOG_AT(::Log::Level::Error, __VA_ARGS__)
#define VLOG_WARN(...) VLOG_AT(::Log::Level::Warning, __VA_ARGS__)
#define VLOG_INFO(...) VLOG_AT(::Log::Level::Info, __VA_ARGS__)
#define VLOG_DEBUG(...) VLOG_AT(::Log::Level::Debug, __VA_ARGS__)
#define VLOG_VERBOSE(...) VLOG_AT(::Log::Level::Verbose, __VA_ARGS__)
#define VLOG_CONSOLE(...) ::Log::console(::fmt::format(__VA_ARGS__))
