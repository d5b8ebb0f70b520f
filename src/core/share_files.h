// The two share files on disk: their sections, the record that an edit leaves beside
// config.vdf while it replaces the two files, and finishing an edit that was cut off.
#pragma once

#include "files/files.h"
#include "vdf/vdf_file.h"

#include <optional>
#include <string>

/// Whether a document has the section `InstallConfigStore` > `key`.
bool has_install_section(const VdfFile& document, const char* key);

/// The section `InstallConfigStore` > `key` of a document; throws data_error naming the file.
VdfSection install_section(const VdfFile& document, const char* key);

/// What a share file's name ends with while its new text waits for its rename: every write of a
/// share file by an edit or a read, and the finishing of a cut-off edit, which looks for it, use
/// this one suffix.
inline constexpr char new_suffix[] = ".new";

/// The name under which a share file's new text waits for its rename.
std::string new_name(const std::string& file);

/// What an edit started from, recorded beside config.vdf before its first rename: the
/// fingerprint of config.vdf as the edit read it, and which disabled-shares file it wrote.
struct edit_origin {
    files::fingerprint config;
    std::string disabled_file;
};

/// The record of the edit of `config_file` (links already followed).
std::string origin_record_name(const std::string& config_file);
/// Writes the record complete and on disk. Throws file_error naming the file.
void write_edit_origin(const std::string& config_file, const edit_origin& origin);

/// Whether an edit of `file_config` was cut off between its two renames: the disabled-shares
/// file is new, config.vdf's new text waits beside it for finish_interrupted_edit.
bool edit_waits_to_be_finished(const std::string& file_config);

/// Finishes or clears up an edit of these files that was cut off (a run that holds the lock
/// calls it before it reads them). The edit's config.vdf is put in place only while config.vdf
/// is still the file that edit read; otherwise every share that only the edit's config.vdf holds
/// is added to the disabled-shares file, with one line on the warning output. Throws data_error
/// or a vdf error for files that cannot be read, file_error for files that cannot be
/// written; the leftover files then stay for the next run.
void finish_interrupted_edit(const std::string& file_config, const std::string& file_disabled);
