export function LoadingScreen() {
  return (
    <div data-screen="loading" className="flex size-full items-center justify-center bg-background">
      <p className="text-sm text-muted-foreground">Loading...</p>
    </div>
  );
}
