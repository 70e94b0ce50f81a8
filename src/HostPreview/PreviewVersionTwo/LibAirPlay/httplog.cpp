/*
 * Filters printf-style messages by a numeric level and hands the finished text to one callback.
 * The level and the callback sit behind separate mutexes, so changing the level does not wait for
 * a callback in progress. With no callback set, a message that passes the level is formatted and
 * dropped.
 */
#include "HostPreview/PreviewVersionTwo/LibAirPlay/httplog.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

struct logger_s
{
    pthread_mutex_t lvl_mutex;
    pthread_mutex_t cb_mutex;
    int level;
    void* cls;
    logger_callback_t callback;
};

logger_t* logger_init(void)
{
    logger_t* logger = static_cast<logger_t*>(calloc(1, sizeof(logger_t)));
    if (!logger) {
        return nullptr;
    }
    pthread_mutex_init(&logger->lvl_mutex, nullptr);
    pthread_mutex_init(&logger->cb_mutex, nullptr);
    logger->level = LOGGER_WARNING;
    return logger;
}

void logger_destroy(logger_t* logger)
{
    if (!logger) {
        return;
    }
    pthread_mutex_destroy(&logger->lvl_mutex);
    pthread_mutex_destroy(&logger->cb_mutex);
    free(logger);
}

void logger_set_level(logger_t* logger, int level)
{
    if (!logger) {
        return;
    }
    pthread_mutex_lock(&logger->lvl_mutex);
    logger->level = level;
    pthread_mutex_unlock(&logger->lvl_mutex);
}

void logger_set_callback(logger_t* logger, logger_callback_t callback, void* cls)
{
    if (!logger) {
        return;
    }
    pthread_mutex_lock(&logger->cb_mutex);
    logger->callback = callback;
    logger->cls = cls;
    pthread_mutex_unlock(&logger->cb_mutex);
}

void logger_log(logger_t* logger, int level, const char* fmt, ...)
{
    if (!logger || !fmt) {
        return;
    }
    pthread_mutex_lock(&logger->lvl_mutex);
    const int current = logger->level;
    pthread_mutex_unlock(&logger->lvl_mutex);
    // Lower numbers are more severe: at the default level 4, an error (3) passes and an info line
    // (6) stops here, before any formatting.
    if (level > current) {
        return;
    }
    // Longer text is cut to 4094 characters plus the terminator.
    char buffer[4095];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buffer, sizeof(buffer), fmt, ap);
    va_end(ap);
    // The lock is held through the call, so callbacks run one at a time and must not log to this
    // logger themselves.
    pthread_mutex_lock(&logger->cb_mutex);
    if (logger->callback) {
        logger->callback(logger->cls, level, buffer);
    }
    pthread_mutex_unlock(&logger->cb_mutex);
}
