#pragma once
// What the shell's web-process module and the UI process say to each other about
// frames. The page namespace script reads the same global by name
// (toolkit/page_namespace.h).

namespace toolkit::gtk {

// Sent to the view when a frame's document goes (the frame got another document or
// was removed); its parameter is the frame's id as a uint64.
inline constexpr char frame_document_gone_message[] = "kwb-frame-document-gone";
// Sent to the view for a sub-frame's new document when a document that frames it
// (its parent, and so on up to the top) has an origin the shell does not trust:
// "(tss)", the frame's id, the document's own origin and the nearest such origin.
// Sent after the frame's document-gone message, and never for a trusted chain.
inline constexpr char framed_by_foreign_message[] = "kwb-frame-framed-by-foreign";
// Set on each new document's window just before the page namespace script runs,
// which reads it once and deletes it: the frame's id as decimal digits.
inline constexpr char frame_id_global[] = "__KWB_FRAME_ID__";
// The module's file name, and the folder beside the program that holds it in a build.
inline constexpr char web_extension_file[] = "libvontaro-web-extension.so";
inline constexpr char web_extension_build_folder[] = "web-extension";
// The module's initialisation data: the serialised origins the shell trusts
// ("http://127.0.0.1:8000", "kwb://localhost"), as a GVariant "as".
inline constexpr char trusted_origins_type[] = "as";

}  // namespace toolkit::gtk
