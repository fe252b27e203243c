CREATE TABLE widened (id bigserial PRIMARY KEY, name text);
CREATE TABLE narrowed (id serial PRIMARY KEY, name text);
