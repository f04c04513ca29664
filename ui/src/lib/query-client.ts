import { QueryClient } from "@tanstack/react-query";

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        refetchOnWindowFocus: false,
        retry: 1,
        staleTime: 300_000,
        gcTime: 600_000,
      },
      mutations: { retry: 1 },
    },
  });
}
