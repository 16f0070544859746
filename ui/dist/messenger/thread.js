// Placeholder module; its real content lands with the page.
export {};
