// protocol/jobs_containers.h: loading, testing and storing containers
// (channels 6 and 7). A container is named by its kind byte and its 16-byte
// signature; a level byte picks one of its detail levels. See
// protocol/job_layout.h.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

// Entries of container_request_entry follow the head.
#define TAVRIN_LOAD_CONTAINERS_FIELDS(FIELD) FIELD(tag, 4, 1)
TAVRIN_VARIABLE_JOB(request_load_containers, REQUEST_TYPE_LOAD_CONTAINERS, TAVRIN_LOAD_CONTAINERS_FIELDS)
TAVRIN_VARIABLE_JOB(request_load_containers_slow, REQUEST_TYPE_LOAD_CONTAINERS_SLOW,
                    TAVRIN_LOAD_CONTAINERS_FIELDS)
#define TAVRIN_CONTAINER_REQUEST_ENTRY_FIELDS(FIELD) \
  FIELD(kind, 0, 1)                                  \
  FIELD(level, 1, 1)                                 \
  FIELD(signature, 2, 16)
TAVRIN_JOB_RECORD(container_request_entry, TAVRIN_CONTAINER_REQUEST_ENTRY_FIELDS)

// Entries of container_reply_entry, each followed by its `length` content
// bytes, follow the head; the tag is the first entry's request's.
TAVRIN_VARIABLE_JOB(reply_containers, REPLY_TYPE_CONTAINERS, TAVRIN_LOAD_CONTAINERS_FIELDS)
TAVRIN_VARIABLE_JOB(reply_containers_slow, REPLY_TYPE_CONTAINERS_SLOW, TAVRIN_LOAD_CONTAINERS_FIELDS)
#define TAVRIN_CONTAINER_REPLY_ENTRY_FIELDS(FIELD) \
  FIELD(kind, 0, 1)                                \
  FIELD(stored, 1, 1)                              \
  FIELD(signature, 2, 16)                          \
  FIELD(length, 18, 4) /* u32 */
TAVRIN_JOB_RECORD(container_reply_entry, TAVRIN_CONTAINER_REPLY_ENTRY_FIELDS)

#define TAVRIN_WAIT_THEN_LOAD_CONTAINER_FIELDS(FIELD) \
  FIELD(tag, 4, 1)                                    \
  FIELD(kind, 5, 1)                                   \
  FIELD(level, 6, 1)                                  \
  FIELD(signature, 7, 16)
TAVRIN_FIXED_JOB(request_wait_then_load_container, REQUEST_TYPE_WAIT_THEN_LOAD_CONTAINER,
                 TAVRIN_WAIT_THEN_LOAD_CONTAINER_FIELDS)

// The request is followed by 16-byte signatures, the reply by one byte per
// signature (1: stored).
#define TAVRIN_TEST_CONTAINERS_EXIST_FIELDS(FIELD) \
  FIELD(request_number, 4, 4) /* u32 */            \
  FIELD(kind, 8, 1)
TAVRIN_VARIABLE_JOB(request_test_containers_exist, REQUEST_TYPE_TEST_CONTAINERS_EXIST,
                    TAVRIN_TEST_CONTAINERS_EXIST_FIELDS)
TAVRIN_VARIABLE_JOB(reply_test_containers_exist, REPLY_TYPE_TEST_CONTAINERS_EXIST,
                    TAVRIN_TEST_CONTAINERS_EXIST_FIELDS)

// The container's content follows the head.
#define TAVRIN_PUT_CONTAINER_FIELDS(FIELD) FIELD(kind, 4, 1)
TAVRIN_VARIABLE_JOB(request_put_container, REQUEST_TYPE_PUT_CONTAINER, TAVRIN_PUT_CONTAINER_FIELDS)

}  // namespace tavrin
