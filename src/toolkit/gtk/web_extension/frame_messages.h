#pragma once
// What the shell's web-process module and the UI process say to each other about
// frames. The page namespace script reads the same global by name
// (toolkit/page_namespace.h).

namespace toolkit::gtk {

// Sent to the view when a frame's document goes (the frame got another document or
// was removed); its parameter is the frame's id as a uint64.
inline constexpr char frame_document_gone_message[] = "kwb-frame-document-gone";
// Set on each new document's window just before the page namespace script runs,
// which reads it once and deletes it: the frame's id as decimal digits.
inline constexpr char frame_id_global[] = "__KWB_FRAME_ID__";
// The module's file name, and the folder beside the program that holds it in a build.
inline constexpr char web_extension_file[] = "libvontaro-web-extension.so";
inline constexpr char web_extension_build_folder[] = "web-extension";

}  // namespace toolkit::gtk
