// The transfer-drive configuration store.
//
// Configurations live in text files named "td_<server>_<lsu>" in a
// configuration directory that the caller names; the local cache drive list
// lives in "td_local_cache_drives" beside them. Every write of one of these
// files holds the lock file "<file>_tdlock" (created exclusively, deleted
// before the call returns). Writers replace a file atomically, so a reader
// sees the old text or the new one, never a part. A read takes the lock
// only where reading without it could see a part of a change made in place
// by another program: a lock file present, the file changed while it was
// read or a moment before, a file system whose times do not tell a change.
// Otherwise it creates nothing in the directory.
//
// Every function returns 0 on success, else a status (see status.h) or a C
// runtime error number, and writes details into the caller's tderrmsg on the
// failure paths (callers zero it first). No function keeps state between
// calls.
//
// Ownership: every transferdrive and localcachedrive node is a heap block
// allocated by the store; whoever holds the list frees it with free_tdlist or
// free_localcache_list. Functions that fill a record replace its list without
// freeing the old one: free it first.
#ifndef VADERAVOVORIRIZ_TDCONFIG_H_
#define VADERAVOVORIRIZ_TDCONFIG_H_

#include <cstdint>

#include "vaderavovoririz/export.h"

// One transfer drive; a node of a singly linked list.
struct transferdrive {
  char path[1024];         // directory of the drive
  char id[1024];           // "NULL" until validation assigns an ID
  char description[1024];  // free text
  int32_t tdstate;         // stored, not interpreted
  int32_t sequence;        // stored, not interpreted
  uint8_t id_created;      // 1 when this validation pass made the ID file
  transferdrive* next;
};

// One configuration: the settings of a storage server and LSU and its drives.
struct transferdrive_config {
  int32_t mode;  // ON 1 / OFF 0
  int32_t networkop;
  int32_t localcachemode;  // ON 1 / OFF 0
  int32_t operation;
  int32_t state;
  int32_t tdlist;  // number of drives
  char LSU[1024];
  char stype[1024];       // storage server type
  char sserver[1024];     // storage server
  transferdrive* drives;  // owned by whoever holds the record
};

struct tderrmsg {
  char message[256];
};

// One local cache drive; a node of a singly linked list.
struct localcachedrive {
  char ldrive[1024];
  localcachedrive* next;
};

// A validation function of the form of validate_transfer_drives.
using td_validate_fn = int32_t (*)(transferdrive_config* config, char* message, int32_t size);

// --- Records and configuration files -------------------------------------

// Copies path, id, description, tdstate and sequence; leaves id_created and
// next of the destination alone. Does nothing when either is absent.
VADER_EXPORT void copy_td(const transferdrive* source, transferdrive* destination);
// Frees every drive of the list; an absent list is no error.
VADER_EXPORT void free_tdlist(transferdrive* first);

// Writes the configuration file at a full path.
VADER_EXPORT int32_t write_td_config_file_from_var(const char* path,
                                                   const transferdrive_config* config,
                                                   tderrmsg* err);
// Writes "<dir>/td_<sserver>_<lsu>"; the storage server type is not used.
VADER_EXPORT int32_t write_td_config_file_from_var(const char* stype, const char* sserver,
                                                   const char* lsu, const char* dir,
                                                   const transferdrive_config* config,
                                                   tderrmsg* err);
// Fills the record from a configuration file. On success config->drives is a
// new list owned by the caller.
VADER_EXPORT int32_t read_td_config_file_to_var(const char* path, transferdrive_config* config,
                                                tderrmsg* err);
VADER_EXPORT int32_t read_td_config_file_to_var(const char* stype, const char* sserver,
                                                const char* lsu, const char* dir,
                                                transferdrive_config* config, tderrmsg* err);

// --- Property blobs ----------------------------------------------------------

// Appends the configuration's entries to the zero-terminated text; room is
// the number of free bytes left, the terminating zero included, and shrinks
// by what is appended. 2060031 when an entry does not fit.
VADER_EXPORT int32_t write_td_var_to_buf(char* text, uint64_t& room,
                                         const transferdrive_config* config);
// Appends the entries of every configuration file of dir whose name contains
// filter (empty: all).
VADER_EXPORT int32_t read_td_config_files_to_buf(char* text, uint64_t room, const char* filter,
                                                 const char* dir, tderrmsg* err);

// --- Validation, removal, blob application --------------------------------

// Checks each of the first tdlist drives: the path must exist; a drive whose
// id is "NULL" gets a new ID and ID file "<path>/td_id"; a drive with an ID
// must carry the matching ID file. message receives at most size bytes.
VADER_EXPORT int32_t validate_transfer_drives(transferdrive_config* config, char* message,
                                              int32_t size);
// Carries out the blob's drive removals ("TDC:TDremove"), then its
// configuration removals ("TDC:TDconfigremove").
VADER_EXPORT int32_t remove_transfer_drive_config(const char* blob, const char* dir, tderrmsg* err);
// Copies the first storage server type and storage server of the blob into
// the two areas (each at least 1024 bytes); an area whose key is missing is
// left unchanged.
VADER_EXPORT void get_storage_server(char* stype, char* sserver, const char* blob);
// Unlinks and frees the first drive whose id equals id; returns the new head.
VADER_EXPORT transferdrive* remove_td(transferdrive* first, const char* id);
// Write mode (record absent): validates and writes every configuration of the
// blob into dir, then carries out its removal entries. Fill mode (record
// given): fills the record with the blob's configuration whose stype, sserver
// and LSU equal the record's (2000000 when none does); nothing is written.
// validate may be 0 (validate_transfer_drives serves).
VADER_EXPORT int32_t write_td_config_from_buf(const char* blob, const char* dir,
                                              transferdrive_config* record, td_validate_fn validate,
                                              tderrmsg* err);
// Fill mode with nothing else to give.
VADER_EXPORT int32_t fill_td_var_from_buf(const char* blob, transferdrive_config* record);

// --- Local cache drives ----------------------------------------------------

VADER_EXPORT int32_t write_local_cache_drives_from_var(const localcachedrive* first,
                                                       const char* dir, tderrmsg* err);
// Parses the blob's list; with a place for it the caller receives the list
// (and owns it), without one it is written to the file. The removal text
// deletes the file first (a new list written to the file replaces it).
VADER_EXPORT int32_t write_local_cache_drives_from_buf(const char* blob, const char* dir,
                                                       localcachedrive** list, tderrmsg* err);
VADER_EXPORT int32_t fill_local_cache_drives_var_to_buf(char* text, uint64_t room,
                                                        const localcachedrive* first);
// A missing file is an empty list (status 0).
VADER_EXPORT int32_t read_local_cache_drives_into_var(localcachedrive** list, const char* dir,
                                                      tderrmsg* err);
VADER_EXPORT int32_t read_local_cache_drives_into_buf(char* text, uint64_t room, const char* dir,
                                                      tderrmsg* err);
VADER_EXPORT void free_localcache_list(localcachedrive* first);
VADER_EXPORT localcachedrive* remove_localcache(localcachedrive* first, const char* path);
// Deletes the local cache drive file when the blob holds
// "name=TDC:LDconfigremove". 0, also when there is no such file; the C
// runtime error number, with a message, when it stays.
VADER_EXPORT int32_t remove_local_cache_drive_config(const char* blob, const char* dir,
                                                     tderrmsg* err);

#endif  // VADERAVOVORIRIZ_TDCONFIG_H_
