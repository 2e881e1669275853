#pragma once

#include <cstddef>
#include <cstdint>

// The message codes and limits of the conversation between a render master and its slaves over
// TCP. Integers travel in the socket encoding (SocketInterface); codes share one space with the
// remote-control listener.
namespace NetworkProtocol
{

const uint32_t hello = 1337;
const uint32_t protocol_version = 16;

// The master's answer to the slave's protocol version.
const uint32_t version_accepted = 0;
const uint32_t version_too_old = 1;
const uint32_t version_too_new = 2;

// The master's answer per requested file.
const uint32_t file_up_to_date = 2000;
const uint32_t file_follows = 2001;
const uint32_t file_cannot_open = 2002;
const uint32_t file_access_denied = 2003;

const uint32_t frame_transfer = 3002;
const uint32_t node_updates = 3004;
const uint32_t get_files = 3006;
const uint32_t frame_request = 3007;
const uint32_t disconnect = 3008;
const uint32_t resource_invalidated = 3009;

const int default_master_port = 7777;
const float keep_alive_period_s = 5.0f;

// Longest texts each side accepts.
const size_t max_description_length = 4000;
const size_t max_path_length = 4096;
const size_t max_update_document_length = 1000000;

// A get-files request lists at most the allowed set's size plus this many entries.
const uint64_t max_extra_get_files_entries = 1024;
// Node documents in one node-update message.
const uint64_t max_update_documents = 4096;

} // namespace NetworkProtocol
