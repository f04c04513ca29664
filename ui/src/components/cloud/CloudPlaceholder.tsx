/** The left panel's cloud workspaces, below the projects, until they exist. */
export function CloudPlaceholder() {
  return null;
}
