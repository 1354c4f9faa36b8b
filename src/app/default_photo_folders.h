#pragma once
// The default photo folders under the user's Pictures folder: "TallMarsh", and the former
// "MorrowLux" that earlier versions used.

#include <filesystem>
#include <vector>

#include "app/managed_states.h"

namespace kestrova {

inline constexpr const char* kCurrentPhotoFolder = "TallMarsh";
inline constexpr const char* kFormerPhotoFolder = "MorrowLux";

// The folders that exist, current first; the current folder alone when neither does.
std::vector<std::filesystem::path> default_photo_directories(const std::filesystem::path& pictures,
                                                             bool current_exists, bool former_exists);

// The folder to propose: the former one only when it alone exists.
std::filesystem::path pick_default_photo_directory(const std::filesystem::path& pictures, bool current_exists,
                                                   bool former_exists);

// An entry of any kind counts; links are followed.
bool photo_folder_exists(const std::filesystem::path& path);

// Registers each default folder as an allowed folder, one capture lock per folder. A folder
// that is refused is left unregistered; nothing here stops the start-up.
void register_default_photo_directories(ManagedStates& states, const std::filesystem::path& pictures);

}  // namespace kestrova
