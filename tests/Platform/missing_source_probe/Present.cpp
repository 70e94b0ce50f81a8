// The one source that is there.
