// The windows library starts here; forms add their own files beside it.
