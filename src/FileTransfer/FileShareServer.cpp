/*
 * Answers file requests from a small shared record of who may fetch what. Each request passes a
 * resolver that copies this record under its lock, then checks the peer address, the process-wide
 * shared path and the request target in that order. Only a request that passes all three gets a
 * local path and MIME type. The record is read afresh for each request, so setAllowedAddress() and
 * share() also take effect while the server runs.
 */
#include "FileTransfer/FileShareServer.h"

#include "FileTransfer/FileSharePath.h"
#include "Platform/HttpFileServer.h"
#include "Platform/Log.h"
#include "Toolbox/VorlixGlobal.h"

FileShareServer::FileShareServer()
    : state_(std::make_shared<State>()), server_(std::make_unique<HttpFileServer>())
{
    // The lambda holds its own reference to the state, not to this object, so the record lives as
    // long as the resolver does.
    server_->setResolver([state = state_](const HttpFileServer::Request& request) {
        HttpFileServer::Decision decision;
        std::string allowed, shared, local, mime;
        {
            // The strings are copied so that the lock is not held during the checks and the
            // logging.
            std::lock_guard<std::mutex> guard(state->lock);
            allowed = state->allowedAddress;
            shared = state->sharedPath;
            local = state->localPath;
            mime = state->mimeType;
        }
        if (allowed.empty() || request.remoteAddress != allowed) {
            VLOG_WARN("file request from {} refused: not the chosen receiver", request.remoteAddress);
            return decision;
        }
        // The session end clears the process-wide path: from then on nothing is served.
        if (shared.empty() || VorlixGlobal::getSharedFilePath() != shared) {
            VLOG_WARN("file request {} refused: nothing is shared", request.target);
            return decision;
        }
        VLOG_WARN("reques full path = {}, relative path = {},documentRoot = {}",
                  FileSharePath::resolveRequestPath(request.target, false).value_or(""), request.target,
                  FileSharePath::kDocumentRoot);
        if (!FileSharePath::requestMatchesSharedPath(request.target, shared)) {
            VLOG_WARN("file request {} refused: not the shared file", request.target);
            return decision;
        }
        decision.localPath = local;
        decision.mimeType = mime;
        return decision;
    });
}

FileShareServer::~FileShareServer()
{
    server_->stop();
}

bool FileShareServer::start(const std::string& bindAddress, uint16_t port, const std::string& serviceType,
                            std::string* error)
{
    if (!server_->start(bindAddress, port, error))
        return false;
    // Announced only once the server listens, so a failed start announces nothing.
    if (!serviceType.empty())
        server_->announce(serviceType);
    return true;
}

void FileShareServer::stop()
{
    server_->stop();
}

uint16_t FileShareServer::port() const
{
    return server_->port();
}

bool FileShareServer::isRunning() const
{
    return server_->isRunning();
}

void FileShareServer::setAllowedAddress(const std::string& address)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->allowedAddress = address;
}

void FileShareServer::share(const std::string& sharedPath, const std::string& localPath,
                            const std::string& mimeType)
{
    // All three change under one lock: a request cannot pair the new shared path with the previous
    // local file.
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->sharedPath = sharedPath;
    state_->localPath = localPath;
    state_->mimeType = mimeType;
}
