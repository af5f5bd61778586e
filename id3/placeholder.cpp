// Placeholder until this module is written.

// The tag library starts here.
