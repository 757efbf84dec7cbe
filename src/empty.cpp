// Keeps every subsystem library non-empty while it is being built up.
namespace drovik_detail { int empty_unit_anchor = 0; }
