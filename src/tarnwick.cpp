// The library's sources live in one folder per layer (entry, numerics, design,
// posterior, integration), compiled through the object list in Makevars; this
// file is empty and only tells R's tools that src/ holds compiled code.
